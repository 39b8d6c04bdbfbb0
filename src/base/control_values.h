#pragma once
// Values bound to widgets of the main window. The widgets write them on the UI
// thread; workers read the ones they need (atomics, or texts under a mutex).

#include <atomic>
#include <mutex>
#include <string>

namespace qz {

struct ControlValues {
    std::atomic<int> buffervar{0};        // pre-buffer check box
    std::atomic<int> blockvariable{256};  // streaming block size
    std::atomic<int> chanmapper{0};       // custom mapping check box (Save reads it)
    std::atomic<int> backendvar{0};       // back-end check box (Save reads it)

    // Texts of the option menus; UI thread only.
    std::string variablechannel1 = "[1,2]";
    std::string variablechannel = "[1,2,3,4]";
    std::string variablechannel3 = "[1,2,3,4,5,6]";
    std::string varvolume = "100%";
};

}  // namespace qz
