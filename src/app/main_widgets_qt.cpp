#include "app/main_widgets_qt.h"

namespace qz {

void build_main_widgets(AppContext&, MainWindow&, QtUiBridge&) {}

}  // namespace qz
