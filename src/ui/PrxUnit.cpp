/*
 * Leads from the host's answer to a single receipt: ReceiptListOf resolves the handle to a list,
 * and SignalReceipt finds the post's entry there and passes the step code to its object. The null
 * that ReceiptListOf may return can go straight into SignalReceipt, so having no list and having
 * no entry for the post both end in EMissingReceipt.
 */
#include "ui/PrxUnit.h"

#include <cstddef>

#include "platform/ObjectHandles.h"

namespace Korvane {

EMissingReceipt::EMissingReceipt(uint8_t Post)
    : std::runtime_error("Попытка завершить отсутствующий приход " + std::to_string(Post))
{
}

const TReceiptList* ReceiptListOf(const Variant& Answer)
{
    if (Answer.IsNull())
        return nullptr;
    int32_t Handle = 0;
    try {
        Handle = Answer.AsInteger();
    } catch (const EVariantError& Error) {
        throw EReceiptAnswer(std::string("Хост не дал список приходов: ") + Error.what());
    }
    if (Handle == 0)
        return nullptr;
    const TObject* Found = ObjectHandles::Find(Handle);
    if (Found == nullptr)
        return nullptr;
    // Tells a live handle of another object type, which is an error, from a handle that finds
    // nothing, which is just no list.
    const auto* List = dynamic_cast<const TReceiptList*>(Found);
    if (List == nullptr)
        throw EReceiptAnswer("Хост дал вместо списка приходов другой объект (" + std::to_string(Handle) + ")");
    return List;
}

int32_t SignalReceipt(const TReceiptList* Receipts, uint8_t Post, uint8_t Code, const Variant& Param, uint8_t Flag)
{
    // Plain decimal without padding: post 7 matches the entry "7" but not "07".
    const std::string Key = std::to_string(Post);
    if (Receipts != nullptr)
        for (std::size_t I = 0; I < Receipts->Count(); ++I) {
            if ((*Receipts)[I] != Key)
                continue;
            auto* Receipt = dynamic_cast<TReceiptObject*>(Receipts->Object(I));
            if (Receipt == nullptr)
                throw EReceiptAnswer("У прихода поста " + Key + " нет объекта прихода хоста");
            return Receipt->ChangeReceiptState(Post, Code, Param, Flag);
        }
    throw EMissingReceipt(Post);
}

} // namespace Korvane
