#include "app/file_drop_qt.h"

#include <sys/stat.h>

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
#include "base/ui_bridge.h"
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
    for (const QUrl& url : dropped_urls(data)) {
        const std::optional<std::string> path = local_file_path(url);
        items << (path ? QFile::decodeName(QByteArray::fromStdString(*path))
                       : url.toDisplayString());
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

std::optional<std::string> local_file_path(const QUrl& url, std::string* why) {
    const auto refuse = [why](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (url.scheme() != QStringLiteral("file")) {
        return refuse("only file:// URIs can be opened: " + url.toDisplayString().toStdString());
    }
    // A host names the machine that holds the file: this one, or none.
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) != 0) {
        return refuse("the file is on another machine (" + host.toStdString() +
                      "); only files of this machine can be opened");
    }
    // The path's bytes as the URI gives them: the file system takes bytes,
    // and a name that is no UTF-8 must reach it unchanged.
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty() || !path.startsWith('/') || path.contains('\0')) {
        return refuse("the URI names no file: " + url.toDisplayString().toStdString());
    }
    return path.toStdString();
}

QList<QUrl> dropped_urls(const QMimeData* data) {
    QList<QUrl> urls;
    if (!data) return urls;
    const QString list_type = QStringLiteral("text/uri-list");
    if (!data->hasFormat(list_type)) return data->hasUrls() ? data->urls() : urls;
    for (const QByteArray& raw : data->data(list_type).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        urls << QUrl::fromEncoded(line);
    }
    return urls;
}

bool carries_local_files(const QMimeData* data) {
    const QList<QUrl> urls = dropped_urls(data);
    if (urls.isEmpty()) return false;
    for (const QUrl& url : urls) {
        if (!local_file_path(url)) return false;
    }
    return true;
}

std::optional<std::string> first_qolm_file(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const std::optional<std::string> path = local_file_path(url);
        if (!path) continue;
        struct stat st {};
        if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(*path)));
        if (info.suffix().compare(QStringLiteral("qolm"), Qt::CaseInsensitive) != 0) continue;
        return path;
    }
    return std::nullopt;
}

bool open_dropped_files(AppContext& ctx, const QMimeData* data) {
    // The same rule as for the drag, so a drop never takes what the drag was
    // refused for.
    const std::optional<std::string> path =
        carries_local_files(data) ? first_qolm_file(dropped_urls(data)) : std::nullopt;
    // Several .qolm files, a folder or a playlist go into the queue, in name
    // order; the queue is told after the file has opened.
    Expansion queued;
    if (carries_local_files(data)) {
        std::vector<std::string> paths;
        bool container = false;
        for (const QUrl& url : dropped_urls(data)) {
            const std::optional<std::string> p = local_file_path(url);
            if (!p) continue;
            const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(*p)));
            container = container || info.isDir() || is_playlist_name(*p);
            paths.push_back(*p);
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
        const std::string reason = refusal_reason(data);
        report_read_failure(reason);
        ctx.ui->show_message("Error", "Cannot open what was dropped\n\n" + reason);
        return false;
    }
    if (const auto refused = open_from_outside(ctx, *path)) {
        ctx.ui->show_message("Error", *refused);
        return false;
    }
    return true;
}

void accept_file_drops(AppContext& ctx, QWidget* root) {
    root->setAcceptDrops(true);
    root->installEventFilter(new FileDropFilter(ctx, root));
}

}  // namespace qz
