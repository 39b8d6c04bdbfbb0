#include "format/open_qolm.h"

#include <cctype>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "format/byte_source.h"
#include "format/qolm_header.h"
#include "format/qolm_reader.h"
#include "format/utf8.h"
#include "playback/playback_control.h"

namespace qz {
namespace {

// Passes everything to the window but what shows a file: the texts, colours,
// title and focus wait until the file is known to be good (and are dropped
// when it is not).
class HeldUi : public UiBridge {
  public:
    explicit HeldUi(UiBridge& ui) : ui_(ui) {}
    void set_text(const std::string& widget, const std::string& text) override {
        held_.push_back([=](UiBridge& ui) { ui.set_text(widget, text); });
    }
    void set_colour(const std::string& widget, const std::string& colour) override {
        held_.push_back([=](UiBridge& ui) { ui.set_colour(widget, colour); });
    }
    void set_title(const std::string& title) override {
        held_.push_back([=](UiBridge& ui) { ui.set_title(title); });
    }
    void set_focus(const std::string& widget) override {
        held_.push_back([=](UiBridge& ui) { ui.set_focus(widget); });
    }
    void set_play_button(PlayButtonState state) override { ui_.set_play_button(state); }
    void set_test_button(int test, const std::string& text, bool running) override {
        ui_.set_test_button(test, text, running);
    }
    void set_progress(const std::string& widget, int percent) override {
        ui_.set_progress(widget, percent);
    }
    void show_message(const std::string& title, const std::string& message) override {
        ui_.show_message(title, message);
    }
    std::string ask_open_file(const FileDialogRequest& request) override {
        return ui_.ask_open_file(request);
    }
    std::string ask_directory(const std::string& title, const std::string& start_dir) override {
        return ui_.ask_directory(title, start_dir);
    }
    void process_pending() override { ui_.process_pending(); }

    void release() {
        for (const auto& call : held_) call(ui_);
        held_.clear();
    }

  private:
    UiBridge& ui_;
    std::vector<std::function<void(UiBridge&)>> held_;
};

}  // namespace

std::optional<std::string> open_refusal(const std::string& path) {
    try {
        FileByteSource source(path);
        const QolmHeader h = parse_qolm_header(source, std::nullopt);
        const std::filesystem::path p(path);
        std::string suffix = p.extension().string();
        for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (suffix != ".qolm") return "It is not a .qolm file.";
        if (h.stop && h.stop->field <= HeaderField::TagCount) {
            return "Its header is damaged: " + describe(*h.stop);
        }
        // A .qolm file whose first bytes are not "qolm" is read all the same
        // (the status label says what it is); only values that cannot be
        // played refuse it.
        track_length(h.data_size, h.header_length, h.bit_depth, h.channels, h.sample_rate);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::string refusal_message(const std::string& path, const std::string& reason) {
    return "Cannot open " + path + "\n\n" + reason;
}

std::optional<std::string> open_from_outside(AppContext& ctx, const std::string& path) {
    // Read into a context of its own, so that a file that fails keeps the
    // previous one open and shown; the console hears the reading as usual.
    HeldUi held(*ctx.ui);
    AppContext trial(held);
    const OpenFileRecord before = ctx.file.snapshot();
    trial.file.update([&](OpenFileRecord& r) { r = before; });
    openqolm(trial, path);
    if (const std::optional<std::string> reason = open_refusal(path)) {
        return refusal_message(path, *reason);
    }
    const OpenFileRecord after = trial.file.snapshot();
    ctx.file.update([&](OpenFileRecord& r) { r = after; });
    held.release();
    // The trial had nothing playing: the playback that sounds is stopped here,
    // as opening it directly would.
    if (ctx.playback.currentplay.load() == 1) start_worker([&ctx] { endqolm(ctx); });
    return std::nullopt;
}

void openqolm(AppContext& ctx, const std::string& prefile) {
    ctx.ui->set_focus("labelopen0");
    std::string path;
    if (prefile.empty()) {
        FileDialogRequest request;
        request.title = "Open file";
        request.start_dir = ctx.file.snapshot().maindir;
        request.filters = {{"Qolm files", "*.qolm"}, {"All files", "*"}};
        path = ctx.ui->ask_open_file(request);
        if (path.empty()) {
            console_line("No file selected");
            return;
        }
        const std::filesystem::path p(path);
        const std::string base = p.filename().string();
        ctx.file.update([&](OpenFileRecord& r) {
            r.filename0 = path;
            r.maindir = p.parent_path().string();
        });
        ctx.ui->set_text("labelopen1", "Selected file:\n" + base);
        ctx.ui->set_text("labelaudio2", utf8_length(base) > 35 ? "" : "\n");
    } else {
        path = prefile;
        ctx.file.update([&](OpenFileRecord& r) { r.filename0 = path; });
        ctx.ui->set_text("labelopen1", "Selected file:\n" + path);
        ctx.ui->set_text("labelaudio2", utf8_length(path) > 31 ? "" : "\n");
    }
    // The window and the sound agree: a file opened while another sounds
    // stops that playback and is left ready to play.
    if (ctx.playback.currentplay.load() == 1) start_worker([&ctx] { endqolm(ctx); });
    getqolminfo_read(ctx, path);
}

}  // namespace qz
