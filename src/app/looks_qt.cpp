#include "app/looks_qt.h"

namespace qz {

void apply_initial_look(AppContext&, MainWindow&) {}

void ombrel(AppContext& ctx, MainWindow&) { ctx.ombrelvar = ctx.ombrelvar == 0 ? 1 : 0; }

}  // namespace qz
