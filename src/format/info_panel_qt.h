#pragma once
// The Player's file-information panel (left column of the Player tab).

class QFrame;

namespace qz {

struct AppContext;

// Builds the panel's widgets into `column` (the Player tab's left column).
void build_info_panel(AppContext& ctx, QFrame* column);

}  // namespace qz
