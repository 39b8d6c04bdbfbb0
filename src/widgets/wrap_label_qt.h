#pragma once
// A plain-text label that wraps at a fixed width in pixels, breaking inside a
// word when the word alone is wider (long file names have no spaces), so a
// long text grows the label downwards instead of widening its column.

#include <QLabel>

namespace qz {

class WrapLabel : public QLabel {
  public:
    WrapLabel(const QString& text, int wrap_width, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int flags() const;
    int wrap_width_;
};

}  // namespace qz
