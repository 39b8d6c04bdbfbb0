#pragma once
// A plain-text label that wraps at a fixed width in pixels, breaking inside a
// word when the word alone is wider (long file names have no spaces), so a
// long text grows the label downwards instead of widening its column.

#include <QLabel>

namespace qz {

class WrapLabel : public QLabel {
  public:
    // `break_words`: a word wider than the line is broken (long file
    // names); otherwise lines break between words only, as prose should.
    WrapLabel(const QString& text, int wrap_width, QWidget* parent = nullptr,
              bool break_words = true);

    // A path: lines break only after a '/' (inside a name only when the name
    // alone is wider than the line).
    void set_path_breaks(bool on);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int flags() const;
    // The text as drawn in `inner` pixels: with path breaks, broken into
    // lines here; otherwise as it is, for the flags to wrap.
    QString laid_out(int inner) const;
    int wrap_width_;
    bool break_words_;
    bool path_breaks_ = false;
};

}  // namespace qz
