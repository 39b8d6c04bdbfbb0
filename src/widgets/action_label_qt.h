#pragma once
// A label that acts as a button: a left click, Return, Enter or Space
// activates it, and assistive technology sees a button (or a link) whose
// Press action does what a click does. Its name is its shown text unless it
// is given one of its own.

#include <QLabel>

namespace qz {

class ActionLabel : public QLabel {
    Q_OBJECT
  public:
    enum class Kind { Button, Link };
    explicit ActionLabel(QWidget* parent = nullptr, Kind kind = Kind::Button);
    Kind kind() const { return kind_; }

  signals:
    void activated();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Kind kind_;
};

}  // namespace qz
