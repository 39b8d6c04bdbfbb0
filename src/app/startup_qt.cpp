#include "app/startup_qt.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QShortcut>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/actions_qt.h"
#include "app/command_line.h"
#include "app/creator_controls_qt.h"
#include "app/file_drop_qt.h"
#include "app/kept_settings_qt.h"
#include "app/looks_qt.h"
#include "app/main_widgets_qt.h"
#include "app/main_window_qt.h"
#include "app/mpris_qt.h"
#include "app/playback_controls_qt.h"
#include "app/queue_window_qt.h"
#include "app/settings_controls_qt.h"
#include "app/single_instance_qt.h"
#include "app/speaker_test_controls_qt.h"
#include "app/speakers_window_qt.h"
#include "app/transport_controls_qt.h"
#include "app/ui_bridge_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "base/resources.h"
#include "base/workers.h"
#include "format/info_panel_qt.h"
#include "format/open_qolm.h"
#include "output/audio_system.h"
#include "output/persistent_settings.h"
#include "playback/queue_actions.h"

namespace qz {
namespace {

// `closing`: ask running engines to stop, say goodbye, and end the process at
// once without waiting for workers or closing audio streams.
void closing(AppContext& ctx, MainWindow& window) {
    ctx.playback.stopper = 1;
    console_line("Quitting. Current pid: " + std::to_string(::getpid()));
    delete window.root;
    window.root = nullptr;
    std::fflush(nullptr);
    ::_exit(0);
    // _exit does not return; kept for the rare platform where it might.
    console_line("Attempted to end processes, but something went wrong");
    std::exit(0);
}

void bind_keys(AppContext& ctx, MainWindow& window) {
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), window.root);
    QObject::connect(open, &QShortcut::activated, window.root, [&ctx] { openqolm(ctx, ""); });
    auto* play = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), window.root);
    QObject::connect(play, &QShortcut::activated, window.root, [&ctx] { request_play(ctx); });
    auto* stop = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), window.root);
    QObject::connect(stop, &QShortcut::activated, window.root, [&ctx] { request_stop(ctx); });
}

}  // namespace

int run_program(int argc, char** argv) {
    // The command line is read before anything else is loaded, so that help
    // and usage errors work without a display and never create a window.
    const std::vector<std::string> args(argv, argv + argc);
    const std::string program = args.empty() ? "qolm-zarno" : args.front();
    CommandLine cmd = parse_command_line(args);
    if (cmd.outcome == CommandLine::Outcome::Help) {
        std::cout << help_text(program) << std::flush;
        return 0;
    }
    if (cmd.outcome == CommandLine::Outcome::Error) {
        std::cerr << usage_line(program) << "\n"
                  << program << ": error: " << cmd.error << std::endl;
        return 2;
    }

    // Load the window toolkit and the PortAudio library (both modes).
    QApplication app(argc, argv);
    // A program that runs already takes this launch's files, and this one
    // ends before it loads any sound.
    std::vector<std::string> launch_paths = cmd.more_files;
    if (!cmd.filename.empty()) launch_paths.insert(launch_paths.begin(), cmd.filename);
    bool handed_over = false;
    const std::unique_ptr<SingleInstance> instance = claim_or_hand_over(launch_paths, &handed_over);
    if (handed_over) return 0;
    AudioSystem audio;  // PortAudio is initialised in both back-end modes

    QtUiBridge bridge;
    auto ctx = std::make_unique<AppContext>(bridge);
    ctx->restart_args = cmd.restart_args;

    if (!cmd.filename.empty()) {
        ctx->fileparse = cmd.filename;
        console_line(cmd.filename + ": file opened off the bat");
    }

    // What the last "Save settings" kept; the back-end flag wins over the
    // kept back end.
    const KeptReading reading = load_settings_file(settings_file_path());
    const KeptSettings& kept = reading.settings;
    put_in_force(*ctx, kept);
    ctx->mode = cmd.soundcard ? BackendMode::PulseAudio : kept.backend;
    audio.load_backend(ctx->mode);
    if (!reading.notice.empty()) console_line(reading.notice);
    ctx->output.backend = &audio.backend();

    MainWindow window = create_main_window();
    bridge.set_root(window.root);
    window.root->on_close = [&ctx, &window] { closing(*ctx, window); };
    {
        const QPixmap icon(QString::fromStdString(resource_path("QolmZarnoico2.png")));
        if (!icon.isNull()) window.root->setWindowIcon(QIcon(icon));
    }
    apply_initial_look(*ctx, window);
    ctx->controls.backendvar = ctx->mode == BackendMode::PulseAudio ? 1 : 0;

    build_info_panel(*ctx, window.frametab31);
    build_main_widgets(*ctx, window, bridge);
    connect_creator_controls(*ctx, window);
    connect_playback_controls(*ctx, window, bridge);
    build_transport(*ctx, window);
    bridge.connect_buttons();
    connect_settings_controls(*ctx, window, audio);
    connect_speaker_tests(*ctx, bridge);
    connect_speakers_window(*ctx, window);
    // The sound server is asked on a worker: one that does not answer holds
    // the listing up to its time limit, and the window must appear at once.
    // Until the answer comes, the device labels say that it is awaited.
    bridge.set_text("labelsoundcard", "Sound card in use:\nlisting...");
    bridge.set_text("chanlabel3", "listing...");
    start_worker([&ctx = *ctx, &audio, kept] {
        audio.connect_backend();
        audio.startup_device_step(ctx);
        restore_kept_device(ctx, audio.backend(), kept);
    });

    show_kept_settings(*ctx, window, kept);

    bind_keys(*ctx, window);
    accept_file_drops(*ctx, window.root);
    // The look toggle runs once at start-up; set so that it lands on the
    // kept look.
    ctx->ombrelvar = kept.dark_look ? 0 : 1;
    ombrel(*ctx, window);

    // Opened before the window first shows; a file that cannot be opened is
    // told in a box over the window once it is up (from a file manager nobody
    // sees the console).
    bool first_opened = false;
    if (!ctx->fileparse.empty()) {
        if (const auto refused = open_from_outside(*ctx, ctx->fileparse)) {
            QTimer::singleShot(0, window.root, [ui = ctx->ui, text = *refused] {
                ui->show_message("Error", text);
            });
        } else {
            first_opened = true;
        }
    }
    connect_queue(*ctx, window);
    // Further files on the command line are queued after the first.
    if (!cmd.more_files.empty()) {
        if (first_opened) ctx->queue.add({ctx->fileparse});
        queue_paths(*ctx, cmd.more_files);
    }
    // Started without files: the remembered queue's track is open again, ready
    // to play. One that has gone since is passed over with the reader's lines.
    if (launch_paths.empty()) {
        if (const std::optional<std::string> remembered = ctx->queue.current()) {
            if (open_from_outside(*ctx, *remembered)) {
                console_line("The remembered track cannot be opened: " + *remembered);
            }
        }
    }

    window.root->show();
    place_root_window(window.root);
    // The desktop's media controls; without a session bus the program runs on.
    const std::unique_ptr<Mpris> mpris = start_mpris(*ctx, window.root);
    if (mpris) on_heard_track_change([m = mpris.get()] { m->poll(); });
    if (instance) {
        instance->set_receiver(
            [&ctx = *ctx, root = window.root](const std::vector<std::string>& p) {
                take_launch_paths(ctx, root, p);
            });
    }
    return app.exec();
}

}  // namespace qz
