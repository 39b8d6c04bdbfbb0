#include "app/settings_controls_qt.h"

#include <QLineEdit>
#include <QPushButton>
#include <exception>
#include <string>

#include "base/console.h"
#include "output/audio_system.h"
#include "output/device_dialog_qt.h"
#include "output/device_selection.h"
#include "output/settings_save.h"

namespace qz {

void connect_settings_controls(AppContext& ctx, MainWindow& window, AudioSystem& audio) {
    QWidget* root = window.root;
    if (auto* how = root->findChild<QPushButton*>("buttonhow")) {
        QObject::connect(how, &QPushButton::clicked, how, [&ctx, &audio, root] {
            std::vector<std::string> entries;
            try {
                entries = device_entries(ctx, audio.backend());
            } catch (const std::exception& e) {
                // The dialog still opens, empty, so the user sees the attempt.
                console_line("Cannot list the audio devices");
                console_line(e.what());
            }
            choosedevice(root, entries, ctx.ombrelvar, [&ctx, &audio](const std::string& choice) {
                devicesubmit(ctx, audio.backend(), choice);
            });
        });
    }
    if (auto* dir = root->findChild<QPushButton*>("buttondir")) {
        QObject::connect(dir, &QPushButton::clicked, dir, [&ctx] { changedir(ctx); });
    }
    if (auto* save = root->findChild<QPushButton*>("buttonsubmitchannel")) {
        QObject::connect(save, &QPushButton::clicked, save, [&ctx, &audio, root] {
            // The texts of the widgets at the moment of the click.
            const auto* entry = root->findChild<QLineEdit*>("entryoverride");
            const std::string header = entry ? entry->text().toStdString() : std::string();
            const ControlValues& cv = ctx.controls;
            channelchange(ctx, audio.backend(), cv.variablechannel, cv.variablechannel3,
                          cv.variablechannel1, header, default_restarter());
        });
    }
}

}  // namespace qz
