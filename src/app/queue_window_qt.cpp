/*
 * Builds the Queue window and a window-less follower over the play queue. Both learn of changes
 * through notices that may come from any thread, and a CoalescedCall turns them into one call on
 * the UI thread. The window redraws its list only when the summed change counters of the queue and
 * the open file differ from those it last drew. While playing, the follower tells the heard-track
 * listener when the sounding track moves on, saves the queue after each change, and times a
 * single-shot timer to the next queued start.
 */
#include "app/queue_window_qt.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>

#include "app/main_window_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "playback/playlist_files.h"
#include "playback/queue_actions.h"
#include "playback/queue_memory.h"
#include "playback/transport.h"
#include "widgets/coalesced_call_qt.h"
#include "widgets/column_qt.h"
#include "widgets/secondary_window_qt.h"

namespace qz {
namespace {

// The window looks whether the next track has begun to sound this long after
// the output clock says it is due; at most this often while the clock stands
// just short of it (an output that waits for data); and at least this often
// while a start is queued, since a seek moves the clock some time after it
// is told.
constexpr int kAfterTheStartMs = 5;
constexpr int kShortestFollowMs = 20;
constexpr int kLongestFollowMs = 1000;

// One listener for the whole program, set by on_heard_track_change and called from follow().
// Setting it again replaces the old one, and an empty one is skipped.
std::function<void()>& heard_track_listener() {
    static std::function<void()> listener;
    return listener;
}

// A track without a title shows its file name. Otherwise it shows "artist - title", or the title
// alone when the artist is empty: artist "A" and title "B" give "A - B".
QString list_title(const TrackSummary& t) {
    if (t.title.empty()) return QString::fromStdString(std::filesystem::path(t.path).filename());
    return QString::fromStdString(t.artist.empty() ? t.title : t.artist + " - " + t.title);
}

class QueueWindow : public QWidget {
  public:
    QueueWindow(AppContext& ctx, QWidget* parent) : QWidget(parent, Qt::Window), ctx_(ctx) {
        setObjectName("queuewindow");
        setWindowTitle("Queue");
        setAccessibleName("Queue");
        resize(640, 420);
        colour_secondary_window(this, ctx.ombrelvar);
        auto* layout = new QVBoxLayout(this);
        list_ = new QTreeWidget(this);
        list_->setObjectName("queuelist");
        list_->setAccessibleName("Queue");
        list_->setRootIsDecorated(false);
        list_->setHeaderLabels({"", "Title", "Channels", "Rate", "Bit depth", "Length"});
        list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
        list_->installEventFilter(this);
        layout->addWidget(list_, 1);
        connect(list_, &QTreeWidget::itemActivated, this,
                [this](QTreeWidgetItem* item) { play_queue_track(ctx_, index_of(item)); });

        auto* row1 = new QHBoxLayout;
        auto* row2 = new QHBoxLayout;
        layout->addLayout(row1);
        layout->addLayout(row2);
        add_button(row1, "Add files...", [this] { add_files(); });
        add_button(row1, "Add folder...", [this] { add_folder(); });
        add_button(row1, "Remove", [this] {
            if (auto* item = list_->currentItem()) ctx_.queue.remove(index_of(item));
        });
        add_button(row1, "Clear", [this] { ctx_.queue.clear(); });
        add_button(row1, "Move up", [this] { move_selected(-1); });
        add_button(row1, "Move down", [this] { move_selected(+1); });
        add_button(row2, "Load playlist...", [this] { load_playlist_file(); });
        add_button(row2, "Save playlist...", [this] { save_playlist_file(); });
        add_button(row2, "Previous", [this] { queue_previous(ctx_); });
        add_button(row2, "Next", [this] { queue_next(ctx_); });

        // Redrawn when the queue or the open file changes, as their notices
        // tell: nothing runs while neither does.
        const auto listener = [this] { refresh_soon(); };
        // The order of keys_ matches the destructor: [0] is the queue's listener and [1] is the
        // open file's.
        keys_ = {ctx_.queue.notice.listen(listener), ctx_.file.notice.listen(listener)};
        refresh();
    }
    ~QueueWindow() override {
        ctx_.queue.notice.forget(keys_[0]);
        ctx_.file.notice.forget(keys_[1]);
    }

  protected:
    // Enter or Return on the list with a row selected plays that row, as itemActivated does on a
    // double-click. Other keys pass on to the list.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Enter plays the selected track, as a double-click does.
        if (watched == list_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentItem()) {
                play_queue_track(ctx_, index_of(list_->currentItem()));
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

  private:
    template <class Fn>
    void add_button(QHBoxLayout* row, const char* text, Fn fn) {
        auto* b = new QPushButton(text, this);
        b->setAccessibleName(text);
        connect(b, &QPushButton::clicked, this, fn);
        row->addWidget(b);
    }

    std::size_t index_of(QTreeWidgetItem* item) const {
        return static_cast<std::size_t>(list_->indexOfTopLevelItem(item));
    }

    // From any thread: refresh() on the UI thread, once for any number of
    // calls before it runs.
    void refresh_soon() { refresh_later_.request(); }

    // Rebuilds every row from scratch, and returns at once when the summed counters equal shown_.
    // For example, a queue at 4 and a file at 7 give 11 again.
    void refresh() {
        const std::uint64_t changes = ctx_.queue.changes() + ctx_.file.changes.load();
        if (changes == shown_) return;
        shown_ = changes;
        const std::vector<std::string> tracks = ctx_.queue.tracks();
        const std::string sounding = ctx_.file.snapshot().filename0;
        const int selected =
            list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
        list_->clear();
        bool marked = false;
        for (const std::string& path : tracks) {
            // Details are read once per path and kept in summaries_. A path that cannot be
            // summarized shows the path itself with every number zero.
            auto it = summaries_.find(path);
            if (it == summaries_.end()) {
                TrackSummary t =
                    summarize_track(path).value_or(TrackSummary{path, "", "", 0, 0, 0, 0, 0});
                it = summaries_.emplace(path, t).first;
            }
            const TrackSummary& t = it->second;
            auto* item = new QTreeWidgetItem(list_);
            // Only the first row whose path equals the sounding file gets the marker, so a track
            // queued twice is marked once.
            const bool here = !marked && path == sounding;
            marked = marked || here;
            item->setText(0, here ? QStringLiteral("\u25B6") : QString());
            item->setText(1, list_title(t));
            item->setText(2, QString::number(t.channels));
            item->setText(3, QString::number(t.samplerate));
            item->setText(4, QString::number(t.bitdepth));
            item->setText(5, QString::fromStdString(clock_text(t.seconds())));
        }
        // The selection is restored by row number, not by track. It is dropped when the list has
        // become shorter than that row.
        if (selected >= 0 && selected < list_->topLevelItemCount()) {
            list_->setCurrentItem(list_->topLevelItem(selected));
        }
    }

    // Keeps the moved row selected: row 2 with -1 goes to row 1. The top row cannot go up, and the
    // last row cannot go down.
    void move_selected(int by) {
        auto* item = list_->currentItem();
        if (!item) return;
        const int from = list_->indexOfTopLevelItem(item);
        const int to = from + by;
        if (to < 0 || to >= list_->topLevelItemCount()) return;
        ctx_.queue.move(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
        // Redrawn at once so that the row at `to` exists to be selected. The coalesced refresh
        // asked for by the queue's notice then finds the counters unchanged.
        refresh();
        list_->setCurrentItem(list_->topLevelItem(to));
    }

    std::string start_dir() const { return ctx_.file.snapshot().maindir; }

    void add_files() {
        const QStringList files = QFileDialog::getOpenFileNames(
            this, "Add files", QString::fromStdString(start_dir()),
            "Qolm files (*.qolm);;Playlists (*.m3u *.m3u8);;All files (*)");
        std::vector<std::string> paths;
        for (const QString& f : files) paths.push_back(f.toStdString());
        // Files are queued in sorted path order, whatever order the dialog returns them in. A
        // cancelled dialog queues nothing.
        std::sort(paths.begin(), paths.end());
        if (!paths.empty()) queue_paths(ctx_, paths);
    }

    void add_folder() {
        const QString dir = QFileDialog::getExistingDirectory(this, "Add folder",
                                                              QString::fromStdString(start_dir()));
        if (!dir.isEmpty()) queue_paths(ctx_, {dir.toStdString()});
    }

    void load_playlist_file() {
        const QString file =
            QFileDialog::getOpenFileName(this, "Load playlist", QString::fromStdString(start_dir()),
                                         "Playlists (*.m3u *.m3u8);;All files (*)");
        if (file.isEmpty()) return;
        try {
            // Entries that could not be loaded are only reported on the console, and the tracks
            // that did load are still added. A load that throws adds nothing and is also shown in
            // a message box.
            const PlaylistLoad l = load_playlist(file.toStdString());
            if (l.skipped > 0) console_line(skipped_line(l.skipped, l.first_skipped));
            ctx_.queue.add(l.tracks);
        } catch (const std::exception& e) {
            console_line(e.what());
            ctx_.ui->show_message("Error", e.what());
        }
    }

    void save_playlist_file() {
        QString file = QFileDialog::getSaveFileName(
            this, "Save playlist", QString::fromStdString(start_dir()), "Playlists (*.m3u8 *.m3u)");
        if (file.isEmpty()) return;
        // A name without a playlist extension gets .m3u8, so "mix" becomes "mix.m3u8".
        if (!is_playlist_name(file.toStdString())) file += ".m3u8";
        std::vector<TrackSummary> tracks;
        for (const std::string& p : ctx_.queue.tracks()) {
            // A track that cannot be read is saved with its path alone.
            tracks.push_back(summarize_track(p).value_or(TrackSummary{p, "", "", 0, 0, 0, 0, 0}));
        }
        try {
            save_playlist(file.toStdString(), tracks);
            console_line("Playlist saved to " + file.toStdString());
        } catch (const std::exception& e) {
            console_line(e.what());
            ctx_.ui->show_message("Error", e.what());
        }
    }

    AppContext& ctx_;
    QTreeWidget* list_ = nullptr;
    CoalescedCall refresh_later_{this, [this] { refresh(); }};
    std::array<std::size_t, 2> keys_{};  // its listeners: the queue's and the open file's
    std::uint64_t shown_ = ~std::uint64_t{0};
    // Cached per path for the window's life; entries are never removed.
    std::map<std::string, TrackSummary> summaries_;
};

// Follows the sounding track as the queue plays through, and keeps the queue
// on disk. Nothing runs on a timer while nothing is due: it wakes when the
// playback's state, the queue or the starts the engine has queued change
// (told from whatever thread changed them), and while a track plays, when
// the next queued start is due to sound.
class QueueFollower : public QObject {
  public:
    // saved_ starts at the queue's current count, so a restored queue is not saved again until it
    // changes.
    QueueFollower(AppContext& ctx, QObject* parent, std::string memory)
        : QObject(parent), ctx_(ctx), memory_(std::move(memory)), saved_(ctx.queue.changes()) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { follow(); });
        const auto listener = [this] { follow_soon(); };
        keys_ = {ctx_.playback.notice.listen(listener),
                 ctx_.playback.now_playing.notice.listen(listener),
                 ctx_.queue.notice.listen(listener)};
        follow_soon();
    }
    ~QueueFollower() override {
        ctx_.playback.notice.forget(keys_[0]);
        ctx_.playback.now_playing.notice.forget(keys_[1]);
        ctx_.queue.notice.forget(keys_[2]);
    }

  private:
    // From any thread: follow() on the UI thread, once for any number of
    // calls before it runs.
    void follow_soon() { follow_later_.request(); }

    void follow() {
        if (follow_heard_track(ctx_) && heard_track_listener()) heard_track_listener()();
        // Kept on every change, so a restart or a crash finds it as it was.
        if (const std::uint64_t now = ctx_.queue.changes(); now != saved_ && !memory_.empty()) {
            saved_ = now;
            // A failed save is only reported. saved_ has already moved on, so the save is tried
            // again only after the next change.
            try {
                save_queue(ctx_.queue, memory_);
            } catch (const std::exception& e) {
                console_line(std::string("Cannot keep the queue: ") + e.what());
            }
        }
        // While paused or stopped the clock stands: a change of state looks
        // again.
        const auto next = ctx_.playback.now_playing.next_start();
        const double rate = ctx_.playback.meters.rate();
        // With no queued start or no known rate, the timer also stops, and a later notice re-arms
        // it.
        if (!next || rate <= 0 || transport_state(ctx_) != TransportState::Playing) {
            timer_.stop();
            return;
        }
        const std::uint64_t heard = ctx_.playback.meters.frames_heard();
        // The milliseconds until the output reaches the next start. With the next start at 96000,
        // 48000 frames heard and a rate of 48000 Hz, this gives 1000 ms. A start already passed
        // gives 0.
        const double due_ms =
            *next > heard ? static_cast<double>(*next - heard) * 1000.0 / rate : 0.0;
        // Capping at 1e6 keeps the int cast in range. The margin is then clamped: 1000+5 becomes
        // 1000, and 0+5 becomes 20, so a stalled clock is polled every 20 ms.
        timer_.start(std::clamp(static_cast<int>(std::min(due_ms, 1e6)) + kAfterTheStartMs,
                                kShortestFollowMs, kLongestFollowMs));
    }

    AppContext& ctx_;
    const std::string memory_;
    std::uint64_t saved_;
    QTimer timer_;
    CoalescedCall follow_later_{this, [this] { follow(); }};
    std::array<std::size_t, 3> keys_{};
};

}  // namespace

// Each call opens a new window owned by main_window. WA_DeleteOnClose destroys it on close, and
// its destructor forgets its listeners.
QWidget* open_queue_window(AppContext& ctx, QWidget* main_window) {
    auto* window = new QueueWindow(ctx, main_window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void on_heard_track_change(std::function<void()> listener) {
    heard_track_listener() = std::move(listener);
}

void connect_queue(AppContext& ctx, MainWindow& window) {
    QFrame* left = window.frametab31;
    auto* button = new QPushButton("Queue...", left);
    button->setObjectName("buttonqueue");
    button->setStyleSheet("padding: 5px;");
    add_to_column(left, button, 13, Qt::Alignment());
    QObject::connect(button, &QPushButton::clicked, button,
                     [&ctx, root = window.root] { open_queue_window(ctx, root); });

    // The shortcuts belong to the root, so Ctrl+Down and Ctrl+Up step the queue from anywhere in
    // the main window.
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down), window.root);
    QObject::connect(next, &QShortcut::activated, window.root, [&ctx] { queue_next(ctx); });
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up), window.root);
    QObject::connect(previous, &QShortcut::activated, window.root, [&ctx] { queue_previous(ctx); });

    // The queue as it was when the program last ran.
    const std::string memory = queue_memory_path();
    // An empty path turns off both restoring here and saving in the follower.
    if (!memory.empty()) {
        if (const std::string line = restore_queue(ctx.queue, memory); !line.empty()) {
            console_line(line);
        }
    }
    // The root owns the follower as its QObject parent. It is created after the restore, so its
    // saved_ count already includes the restored queue.
    new QueueFollower(ctx, window.root, memory);
}

}  // namespace qz
