/*
 * Connects the Creator tab's buttons to their actions. The lambdas hold ctx, and for Create also
 * window, by reference, so both must outlive the buttons. Each connection uses its button as
 * context, so it ends when that button is destroyed.
 */
#include "app/creator_controls_qt.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "base/console.h"
#include "base/workers.h"
#include "creator/creator_actions.h"
#include "creator/track_info_form_qt.h"
#include "creator/wav_probe.h"

namespace qz {
namespace {

// A missing button is logged and returned as null, and the caller then leaves that control
// unconnected instead of failing.
QAbstractButton* find_button(MainWindow& window, const char* name) {
    auto* button = window.root->findChild<QAbstractButton*>(name);
    if (!button) console_error_line(std::string("Creator button missing: ") + name);
    return button;
}

}  // namespace

void connect_creator_controls(AppContext& ctx, MainWindow& window) {
    static const char* const kOpenButtons[3] = {"buttonopenwav1", "buttonopenwav2",
                                                "buttonopenwav3"};
    for (int slot = 1; slot <= 3; ++slot) {
        if (auto* button = find_button(window, kOpenButtons[slot - 1])) {
            // slot is captured by value, so each button keeps its own number after the loop has
            // ended.
            QObject::connect(button, &QAbstractButton::clicked, button, [&ctx, slot] {
                start_worker([&ctx, slot] { wavchoose(ctx, slot); });
            });
        }
    }
    if (auto* button = find_button(window, "buttonmeta")) {
        QObject::connect(button, &QAbstractButton::clicked, button, [&ctx] { addtrackinfo(ctx); });
    }
    if (auto* button = find_button(window, "buttoncancelcreate")) {
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [&ctx] { ctx.creator.cancel_create = true; });
    }
    if (auto* button = find_button(window, "buttoncreate")) {
        QObject::connect(button, &QAbstractButton::clicked, button, [&ctx, &window] {
            // The arguments are those of the moment of the click.
            const auto* entry = window.root->findChild<QLineEdit*>("entryqolm");
            // The request is taken on the GUI thread and copied into the worker, so later edits
            // cannot change a creation in progress. A missing entry gives an empty name.
            const CreateRequest request =
                take_create_request(ctx, entry ? entry->text().toStdString() : std::string());
            start_worker([&ctx, request] { createqolm(ctx, request); });
        });
    }
}

}  // namespace qz
