// libFuzzer target: the header reader on arbitrary bytes must never crash,
// hang or read out of bounds, whatever the file claims.

#include <cstddef>
#include <cstdint>

#include "base/console.h"
#include "base/context.h"
#include "format/byte_source.h"
#include "format/qolm_reader.h"

namespace {

class NullUiBridge : public qz::UiBridge {
public:
    void set_text(const std::string&, const std::string&) override {}
    void set_colour(const std::string&, const std::string&) override {}
    void set_title(const std::string&) override {}
    void set_play_button(qz::PlayButtonState) override {}
    void set_test_button(int, const std::string&, bool) override {}
    void set_focus(const std::string&) override {}
    void show_message(const std::string&, const std::string&) override {}
    std::string ask_open_file(const qz::FileDialogRequest&) override { return {}; }
    std::string ask_directory(const std::string&, const std::string&) override { return {}; }
    void process_pending() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullUiBridge ui;
    qz::AppContext ctx(ui);
    qz::ConsoleCapture quiet(false);
    qz::MemoryByteSource source(data, size);
    qz::read_qolm_header(ctx, source);
    return 0;
}
