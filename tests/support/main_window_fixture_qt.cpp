/*
 * Builds the main window in a temporary working directory in the same order start-up does, and
 * turns widgets into images to read pixel colours back.
 */
#include "support/main_window_fixture_qt.h"

#include <QDir>
#include <QFile>
#include <QPixmap>

#include "app/file_drop_qt.h"
#include "app/looks_qt.h"
#include "app/main_widgets_qt.h"
#include "app/transport_controls_qt.h"
#include "format/info_panel_qt.h"

namespace qz::test {

QString resources_dir() {
    // If QOLM_SOURCE_DIR is unset, this yields just "/resources".
    const QByteArray source = qgetenv("QOLM_SOURCE_DIR");
    return QString::fromLocal8Bit(source) + QStringLiteral("/resources");
}

// The old working directory is saved in the initializer, before the constructor body changes it.
MainWindowFixture::MainWindowFixture(bool with_pictures) : old_dir_(QDir::currentPath()) {
    if (with_pictures) {
        for (const char* name :
             {"QolmZarnoico2.png", "QolmZarnoPeppers.png", "speakers_small.png"}) {
            // A failed copy is ignored, so the window falls back as if no pictures were asked for.
            QFile::copy(resources_dir() + QLatin1Char('/') + QLatin1String(name),
                        dir_.filePath(QLatin1String(name)));
        }
    }
    // Switching directory before anything is built makes picture look-ups resolve inside the
    // temporary directory.
    QDir::setCurrent(dir_.path());
    ctx = std::make_unique<AppContext>(recorder);
    window = create_main_window();
    bridge.set_root(window.root);
    apply_initial_look(*ctx, window);
    build_info_panel(*ctx, window.frametab31);
    build_main_widgets(*ctx, window, bridge);
    accept_file_drops(*ctx, window.root);
    build_transport(*ctx, window);
    ombrel(*ctx, window);
}

MainWindowFixture::~MainWindowFixture() {
    // Restores the directory in the body, before the dir_ member is destroyed and removed.
    QDir::setCurrent(old_dir_);
    // Deleting the root also deletes its child widgets through Qt's parent ownership.
    delete window.root;
}

QColor pixel_of(QWidget* widget, int x, int y) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(x, y);
}

int count_pixels(QWidget* widget, const QColor& colour, QRect rect) {
    const QImage image = widget->grab().toImage();
    // A null rect means the whole image, and any rect is clipped to the image.
    if (rect.isNull()) rect = image.rect();
    rect = rect.intersected(image.rect());
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // Comparing rgb() ignores alpha, and the bounds are inclusive because QRect's bottom()
            // and right() are the last row and column.
            if (image.pixelColor(x, y).rgb() == colour.rgb()) ++n;
        }
    }
    return n;
}

}  // namespace qz::test
