#include "app/settings_controls_qt.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <exception>
#include <string>

#include "app/ui_bridge_qt.h"
#include "base/console.h"
#include "base/workers.h"
#include "output/audio_system.h"
#include "output/device_dialog_qt.h"
#include "output/device_selection.h"
#include "output/settings_save.h"

namespace qz {

void connect_settings_controls(AppContext& ctx, MainWindow& window, AudioSystem& audio,
                               Restarter restarter) {
    QWidget* root = window.root;
    if (auto* how = root->findChild<QPushButton*>("buttonhow")) {
        QObject::connect(how, &QPushButton::clicked, how, [&ctx, &audio, root] {
            // The dialog opens at once; the devices are listed on a worker,
            // since a sound server that does not answer holds the listing up
            // to its time limit, and the window must not wait with it.
            QPointer<QWidget> dialog = choosedevice_listing(
                root, ctx.ombrelvar, [&ctx, &audio](const std::string& choice) {
                    start_worker(
                        [&ctx, &audio, choice] { devicesubmit(ctx, audio.backend(), choice); });
                });
            start_worker([&ctx, &audio, dialog] {
                std::vector<std::string> entries;
                std::string failure;
                try {
                    entries = device_entries(ctx, audio.backend());
                } catch (const std::exception& e) {
                    console_line("Cannot list the audio devices");
                    console_line(e.what());
                    failure = e.what();
                }
                QtUiBridge::post([dialog, entries, failure] {
                    if (dialog) set_device_entries(dialog, entries, failure);
                });
            });
        });
    }
    if (auto* dir = root->findChild<QPushButton*>("buttondir")) {
        QObject::connect(dir, &QPushButton::clicked, dir, [&ctx] { changedir(ctx); });
    }
    if (auto* save = root->findChild<QPushButton*>("buttonsubmitchannel")) {
        QObject::connect(save, &QPushButton::clicked, save, [&ctx, &audio, root, restarter] {
            // The texts of the widgets at the moment of the click.
            const auto* entry = root->findChild<QLineEdit*>("entryoverride");
            const std::string header = entry ? entry->text().toStdString() : std::string();
            const ControlValues& cv = ctx.controls;
            channelchange(ctx, audio.backend(), cv.variablechannel, cv.variablechannel3,
                          cv.variablechannel1, header, restarter,
                          [](std::function<void()> work) { start_worker(std::move(work)); });
        });
    }
}

}  // namespace qz
