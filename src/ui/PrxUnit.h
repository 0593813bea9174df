// The receipt frame's way to the host's open receipts: the receipt list behind HostQuery
// 83 and SignalReceipt, which tells the receipt of a receiving post about a step.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "korvane/Host.h"
#include "korvane/Receipt.h"

namespace Korvane {

// The host keeps no open receipt for the post: "Попытка завершить отсутствующий приход "
// and the post's decimal number.
class EMissingReceipt : public std::runtime_error {
public:
    explicit EMissingReceipt(uint8_t Post);
};

// The host's answer does not lead to a receipt list or a receipt object.
class EReceiptAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The receipt list that the host's answer to HostQuery 83 names, or null when it names
// none: a null answer, handle 0 and a handle nobody registered are all no list. An answer
// that is no integer, or a handle of something other than a string list, throws
// EReceiptAnswer. The list is the host's: it is used at once and never kept.
const TReceiptList* ReceiptListOf(const Variant& Answer);

// Finds the entry whose text is Post in decimal and calls ChangeReceiptState(Post, Code,
// Param, Flag) on its receipt object, returning that call's result. A null list counts as
// an empty one (EMissingReceipt); an entry without a receipt object throws EReceiptAnswer.
int32_t SignalReceipt(const TReceiptList* Receipts, uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag);

} // namespace Korvane
