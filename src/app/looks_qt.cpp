#include "app/looks_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <cmath>

#include "app/themes_embedded.h"
#include "base/resources.h"

namespace qz {
namespace {

struct LookColours {
    const char* theme;
    const char* button;    // plain buttons
    const char* root;      // root window
    const char* frame_bg;  // plain frames
    const char* label_bg;
    const char* label_fg;
    const char* entry_bg;  // nullptr: the theme's
    const char* entry_fg;
    const char* notebook_bg;
    const char* notebook_border;
    const char* tab_bg;
    const char* tab_fg;
    const char* tab_border;
    const char* tab_active_fg;  // under the pointer
    const char* check_bg;
    const char* check_fg;
    const char* check_active_bg;
    const char* check_active_fg;
    const char* check_indicator;
    const char* logo_bg;
};

// X11 names: pink #FFC0CB, grey #BEBEBE.
constexpr LookColours kDark = {
    "tokyo-night-dark", "#292a32", "#000000", "#000000", "#000000", "#ffffff", nullptr,
    "#ffffff",          "#000000", "#000000", "#000000", "#ffc0cb", "#000000", "#bebebe",
    "#000000",          "#ffffff", "#303030", "#ffffff", "#000000", "#000000",
};
constexpr LookColours kLight = {
    "tokyo-night-light", "#dddddd", "#ffffff", "#ffffff", "#ffffff", "#000000", "#ffffff",
    "#000000",           "#ffffff", "#ffffff", "#ffffff", "#000000", "#ffffff", "#000000",
    "#ffffff",           "#000000", "#e1e1e1", "#000000", "#ffffff", "#ffffff",
};

// Style overrides shared by every window. `.QFrame` names plain frames only
// (not labels, text areas or lists, which derive from QFrame).
QString override_sheet(const LookColours& c, const QString& tab_padding, bool with_buttons) {
    QString s;
    s += QStringLiteral("#root { background-color: %1; }\n").arg(c.root);
    if (with_buttons) s += QStringLiteral("QPushButton { background-color: %1; }\n").arg(c.button);
    s += QStringLiteral(
             ".QFrame { background-color: %1; color: #000000; border: 0px solid #000000; }\n")
             .arg(c.frame_bg);
    s +=
        QStringLiteral("QLabel { background-color: %1; color: %2; }\n").arg(c.label_bg, c.label_fg);
    // A message box takes its labels' background, so its text does not sit
    // on a strip of another colour.
    s += QStringLiteral("QMessageBox { background-color: %1; }\n").arg(c.label_bg);
    if (c.entry_bg) {
        s += QStringLiteral("QLineEdit { background-color: %1; color: %2; }\n")
                 .arg(c.entry_bg, c.entry_fg);
    } else {
        s += QStringLiteral("QLineEdit { color: %1; }\n").arg(c.entry_fg);
    }
    s +=
        QStringLiteral("QTabWidget { background-color: %1; color: #000000; }\n").arg(c.notebook_bg);
    s += QStringLiteral("QTabWidget::pane { background-color: %1; border: 1px solid %2; }\n")
             .arg(c.notebook_bg, c.notebook_border);
    // The tab font is the platform's size of the default family in every
    // look; a style sheet would otherwise reset a font set on the tab bar.
    s += QStringLiteral("QTabBar { background-color: %1; font-size: %2pt; }\n")
             .arg(c.notebook_bg)
             .arg(tab_font_point_size());
    s += QStringLiteral(
             "QTabBar::tab { background-color: %1; color: %2; border: 1px solid %3; "
             "padding: %4; }\n")
             .arg(c.tab_bg, c.tab_fg, c.tab_border, tab_padding);
    // The pointer rule comes last so that it wins over the selected one.
    s += QStringLiteral("QTabBar::tab:selected { background-color: #ffc0cb; color: #000000; }\n");
    s += QStringLiteral("QTabBar::tab:hover { color: %1; }\n").arg(c.tab_active_fg);
    return s;
}

// Colours for what the style sheets do not reach (dialog parts, popups).
QPalette theme_palette(bool dark) {
    QPalette p;
    const QColor bg = dark ? QColor("#1a1b26") : QColor("#ffffff");
    const QColor fg = dark ? QColor("#c0caf5") : QColor("#343b58");
    const QColor base = dark ? QColor("#16161e") : QColor("#f4f4f6");
    const QColor button = dark ? QColor("#24283b") : QColor("#e9e9ed");
    const QColor accent = dark ? QColor("#7aa2f7") : QColor("#2e7de9");
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, button);
    p.setColor(QPalette::Text, fg);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, fg);
    p.setColor(QPalette::Highlight, dark ? QColor("#283457") : QColor("#b7c9f0"));
    p.setColor(QPalette::HighlightedText, fg);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, fg);
    p.setColor(QPalette::PlaceholderText, dark ? QColor("#565f89") : QColor("#6c6e75"));
    p.setColor(QPalette::Link, accent);
    return p;
}

// 0.03 inch in pixels on the screen in use.
QString tab_spacing_003_inch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return QStringLiteral("%1px").arg(std::max(1L, std::lround(0.03 * dpi)));
}

void colour_classic_widgets(QWidget* root, const LookColours& c) {
    const bool dark = &c == &kDark;
    for (const char* name : {"bufferbox", "checkchanmap", "checkbackend"}) {
        if (auto* box = root->findChild<QCheckBox*>(name)) colour_classic_check(box, dark);
    }
    if (auto* logo = root->findChild<QLabel*>("planetimagelabel")) colour_logo_label(logo, dark);
}

void apply_look(MainWindow& window, const LookColours& c) {
    // Theme first, then the overrides, then the classic widgets.
    qApp->setPalette(theme_palette(&c == &kDark));
    qApp->setStyleSheet(theme_style_sheet(c.theme) + QLatin1Char('\n') +
                        override_sheet(c, tab_spacing_003_inch(), true));
    if (window.root) colour_classic_widgets(window.root, c);
}

// The indicator of the classic check buttons: a box filled with the indicator
// colour (palette base), outlined in grey so that it shows on either
// background, with the mark in the text colour.
class ClassicCheckStyle : public QProxyStyle {
  public:
    ClassicCheckStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        const QRect r = option->rect.adjusted(0, 0, -1, -1);
        painter->fillRect(r, option->palette.base());
        painter->setPen(QColor(0x80, 0x80, 0x80));
        painter->drawRect(r);
        if (option->state & State_On) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(option->palette.text().color(), 2));
            const QRectF m = QRectF(r).adjusted(3, 3, -3, -3);
            painter->drawPolyline(QPolygonF{{m.left(), m.center().y()},
                                            {m.left() + m.width() * 0.4, m.bottom()},
                                            {m.right(), m.top()}});
        }
        painter->restore();
    }
};

QStyle* classic_check_style() {
    static ClassicCheckStyle* style = [] {
        auto* s = new ClassicCheckStyle();
        s->setParent(qApp);
        return s;
    }();
    return style;
}

}  // namespace

int tab_font_point_size() {
#if defined(Q_OS_LINUX)
    return 11;
#else
    return 10;
#endif
}

QString theme_style_sheet(const QString& name) {
    QFile file(QString::fromStdString(resource_path(name.toStdString() + ".qss")));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString::fromUtf8(file.readAll());
    if (name == QLatin1String(kDark.theme)) return QString::fromUtf8(kEmbeddedThemeDark);
    if (name == QLatin1String(kLight.theme)) return QString::fromUtf8(kEmbeddedThemeLight);
    return QString();
}

void colour_classic_check(QCheckBox* box, bool dark) {
    const LookColours& c = dark ? kDark : kLight;
    box->setStyleSheet(
        QStringLiteral("QCheckBox { background-color: %1; color: %2; outline: none; }"
                       "QCheckBox:hover { background-color: %3; color: %4; }")
            .arg(c.check_bg, c.check_fg, c.check_active_bg, c.check_active_fg));
    // The indicator box is drawn from the palette's base colour, its mark in
    // the text colour.
    QPalette p = box->palette();
    p.setColor(QPalette::Base, QColor(c.check_indicator));
    p.setColor(QPalette::Text, QColor(c.check_fg));
    box->setPalette(p);
    if (box->style() != classic_check_style()) box->setStyle(classic_check_style());
    box->setProperty("indicatorcolour", QString::fromLatin1(c.check_indicator));
}

void colour_logo_label(QLabel* label, bool dark) {
    label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border: none; }")
                             .arg((dark ? kDark : kLight).logo_bg));
}

void apply_initial_look(AppContext&, MainWindow& window) {
    // The style object: Fusion draws the same on every platform, and the
    // style sheets are laid over it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (window.root) window.root->setAttribute(Qt::WA_StyledBackground, true);
    // The default theme with the light overrides; tabs get 10 pixels of
    // spacing and borders of black, and the tab font. Plain buttons keep the
    // default theme's.
    LookColours initial = kLight;
    initial.tab_border = "#000000";
    qApp->setPalette(theme_palette(false));
    qApp->setStyleSheet(override_sheet(initial, QStringLiteral("10px"), false));
}

void ombrel(AppContext& ctx, MainWindow& window) {
    if (ctx.ombrelvar == 0) {
        ctx.ombrelvar = 1;
        apply_look(window, kDark);
    } else if (ctx.ombrelvar == 1) {
        ctx.ombrelvar = 0;
        apply_look(window, kLight);
    }
}

}  // namespace qz
