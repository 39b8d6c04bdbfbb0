#pragma once
// The Settings tab's widgets that do not read their first value from the
// context: they are set here from the kept settings at start-up, so that the
// next "Save settings" puts the same values in force again.

namespace qz {

struct AppContext;
struct KeptSettings;
struct MainWindow;

void show_kept_settings(AppContext& ctx, MainWindow& window, const KeptSettings& kept);

}  // namespace qz
