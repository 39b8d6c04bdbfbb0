/*
 * Connects the Player tab's playback widgets to the playback actions. The bridge's Play callback
 * is set first, even when the window has no root. The Stop button and the volume menu are found by
 * object name and are skipped if absent.
 */
#include "app/playback_controls_qt.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

#include "app/actions_qt.h"
#include "app/main_window_qt.h"
#include "app/ui_bridge_qt.h"
#include "base/context.h"
#include "playback/playback_control.h"

namespace qz {

void press_play(AppContext& ctx, PlayButtonState state) {
    // The button's state picks the action: Idle plays, Playing pauses with pausetime(ctx, 1), and
    // Paused resumes with pausetime(ctx, 0).
    switch (state) {
        case PlayButtonState::Idle:
            request_play(ctx);
            break;
        case PlayButtonState::Playing:
            pausetime(ctx, 1);
            break;
        case PlayButtonState::Paused:
            pausetime(ctx, 0);
            break;
    }
}

void connect_playback_controls(AppContext& ctx, MainWindow& window, QtUiBridge& bridge) {
    bridge.on_play_clicked = [&ctx](PlayButtonState state) { press_play(ctx, state); };
    QWidget* root = window.root;
    if (!root) return;
    if (auto* stop = root->findChild<QAbstractButton*>(QStringLiteral("buttonstop"))) {
        QObject::connect(stop, &QAbstractButton::clicked, stop, [&ctx] { request_stop(ctx); });
    }
    if (auto* menu = root->findChild<QComboBox*>(QStringLiteral("volumemenu"))) {
        QObject::connect(menu, &QComboBox::currentTextChanged, menu,
                         [&ctx](const QString& text) { volumechange(ctx, text.toStdString()); });
    }
}

}  // namespace qz
