#pragma once
// Keystroke filtering for a QLineEdit: the validator hands the whole proposed
// text (after a typed character, a paste or a deletion) to one of the key
// filters and refuses the edit when the filter says no, so the entry keeps its
// previous text.

#include <QLineEdit>
#include <QValidator>
#include <string_view>

namespace qz {

using KeyFilter = bool (*)(std::string_view);

class EntryFilter : public QValidator {
  public:
    EntryFilter(KeyFilter filter, QObject* parent) : QValidator(parent), filter_(filter) {}
    State validate(QString& input, int& pos) const override;

  private:
    KeyFilter filter_;
};

// Attaches `filter` to `entry` (the validator is owned by the entry).
void attach_key_filter(QLineEdit* entry, KeyFilter filter);

}  // namespace qz
