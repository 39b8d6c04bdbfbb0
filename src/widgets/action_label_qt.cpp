/*
 * Registers an accessibility factory once, when the first ActionLabel is built, so Qt asks
 * action_label_accessible for an interface for each object whose class key is "qz::ActionLabel".
 * That interface reports a Link or Button role, names the label by its shown text when it has no
 * accessible name, and turns the Press action into the activated signal. The mouse and key
 * handlers emit the same signal, so a click, a key and an assistive action all end at one signal.
 */
#include "widgets/action_label_qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace qz {
namespace {

class ActionLabelAccessible : public QAccessibleWidget {
  public:
    explicit ActionLabelAccessible(ActionLabel* label)
        : QAccessibleWidget(label, label->kind() == ActionLabel::Kind::Link ? QAccessible::Link
                                                                            : QAccessible::Button) {
    }
    QString text(QAccessible::Text t) const override {
        auto* label = static_cast<ActionLabel*>(widget());
        // simplified() folds line breaks and runs of spaces into single spaces, so a two-line
        // label is read as one name.
        if (t == QAccessible::Name && label->accessibleName().isEmpty()) {
            return label->text().simplified();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // A disabled label ignores the Press action, as a disabled button does.
        if (action == pressAction() && widget()->isEnabled()) {
            emit static_cast<ActionLabel*>(widget())->activated();
        }
    }
};

QAccessibleInterface* action_label_accessible(const QString& key, QObject* object) {
    if (key == QLatin1String("qz::ActionLabel")) {
        if (auto* label = qobject_cast<ActionLabel*>(object))
            return new ActionLabelAccessible(label);
    }
    return nullptr;
}

}  // namespace

ActionLabel::ActionLabel(QWidget* parent, Kind kind) : QLabel(parent), kind_(kind) {
    // A function-local static runs its lambda once per process, so only the first label installs
    // the factory.
    static const bool installed = [] {
        QAccessible::installFactory(action_label_accessible);
        return true;
    }();
    (void)installed;
    setCursor(Qt::PointingHandCursor);
    // The keyboard reaches it as it reaches a button.
    setFocusPolicy(Qt::StrongFocus);
}

void ActionLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit activated();
        return;
    }
    QLabel::mousePressEvent(event);
}

void ActionLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        emit activated();
        return;
    }
    QLabel::keyPressEvent(event);
}

}  // namespace qz
