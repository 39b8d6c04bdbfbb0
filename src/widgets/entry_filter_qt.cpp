#include "widgets/entry_filter_qt.h"

#include <QByteArray>

namespace qz {

QValidator::State EntryFilter::validate(QString& input, int&) const {
    // The filters judge UTF-8 bytes; anything outside ASCII is refused there.
    const QByteArray utf8 = input.toUtf8();
    return filter_(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())))
               ? Acceptable
               : Invalid;
}

void attach_key_filter(QLineEdit* entry, KeyFilter filter) {
    entry->setValidator(new EntryFilter(filter, entry));
}

}  // namespace qz
