#include "app/file_drop_qt.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QObject>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "format/open_qolm.h"
#include "format/qolm_reader.h"
#include "playback/playlist_files.h"
#include "playback/queue_actions.h"

namespace qz {
namespace {

// The description printed under the failure line names what was dropped, so
// the user sees which items were not taken.
std::string refusal_reason(const QMimeData* data) {
    QStringList items;
    if (data && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            items << (url.isLocalFile() ? url.toLocalFile() : url.toDisplayString());
        }
    }
    const std::string listed = items.join(QStringLiteral(", ")).toStdString();
    if (!carries_local_files(data)) {
        return items.isEmpty() ? "only local files can be dropped"
                               : "only local files can be dropped: " + listed;
    }
    return "no .qolm file among the dropped files: " + listed;
}

class FileDropFilter : public QObject {
  public:
    FileDropFilter(AppContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (carries_local_files(drag->mimeData())) {
                    take_as_copy(drag);
                } else {
                    drag->ignore();
                }
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (open_dropped_files(ctx_, drop->mimeData())) {
                    take_as_copy(drop);
                } else {
                    drop->ignore();
                }
                return true;
            }
            default:
                return QObject::eventFilter(watched, event);
        }
    }

  private:
    // Always a copy: a file manager told "moved" may delete the original.
    static void take_as_copy(QDropEvent* event) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    AppContext& ctx_;
};

}  // namespace

bool carries_local_files(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty()) return false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) return false;
    }
    return true;
}

std::optional<std::string> first_qolm_file(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QFileInfo info(url.toLocalFile());
        if (info.isDir()) continue;
        if (info.suffix().compare(QStringLiteral("qolm"), Qt::CaseInsensitive) != 0) continue;
        return QFile::encodeName(info.filePath()).toStdString();
    }
    return std::nullopt;
}

bool open_dropped_files(AppContext& ctx, const QMimeData* data) {
    // The same rule as for the drag, so a drop never takes what the drag was
    // refused for.
    const std::optional<std::string> path =
        carries_local_files(data) ? first_qolm_file(data->urls()) : std::nullopt;
    // Several .qolm files, a folder or a playlist go into the queue, in name
    // order; the queue is told after the file has opened.
    Expansion queued;
    if (carries_local_files(data)) {
        std::vector<std::string> paths;
        bool container = false;
        for (const QUrl& url : data->urls()) {
            const QFileInfo info(url.toLocalFile());
            const std::string p = QFile::encodeName(info.filePath()).toStdString();
            container = container || info.isDir() || is_playlist_name(p);
            paths.push_back(p);
        }
        std::sort(paths.begin(), paths.end());
        if (container || paths.size() > 1) queued = expand_paths(paths);
        if (!container && queued.tracks.size() < 2) queued = Expansion{};
    }
    if (!queued.tracks.empty()) {
        ctx.queue.add(queued.tracks);
        // Nothing to open by itself (a folder, a playlist): the first queued.
        openqolm(ctx, path ? *path : queued.tracks.front());
        for (const std::string& line : queued.refusals) console_line(line);
        if (queued.skipped > 0) console_line(skipped_line(queued.skipped, queued.first_skipped));
        return true;
    }
    if (!path) {
        report_read_failure(refusal_reason(data));
        return false;
    }
    openqolm(ctx, *path);
    return true;
}

void accept_file_drops(AppContext& ctx, QWidget* root) {
    root->setAcceptDrops(true);
    root->installEventFilter(new FileDropFilter(ctx, root));
}

}  // namespace qz
