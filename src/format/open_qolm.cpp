#include "format/open_qolm.h"

#include <filesystem>

#include "base/console.h"
#include "base/context.h"
#include "base/workers.h"
#include "format/qolm_reader.h"
#include "format/utf8.h"
#include "playback/playback_control.h"

namespace qz {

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
