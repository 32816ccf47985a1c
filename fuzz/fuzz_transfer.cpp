// The configuration transfer-file reader: any bytes read as settings; settings that can be saved read back equal.

#include "FuzzSupport.h"

#include "MolvarError.h"
#include "TransferFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const TTransferSettings settings = ReadTransferFile(fuzzBytes(data, size));
    QByteArray saved;
    try {
        saved = TransferFileBytes(settings);
    } catch (const EMolvarError &) {
        return 0; // a value with a line break is refused, never written
    }
    const TTransferSettings again = ReadTransferFile(saved);
    FUZZ_CHECK(again == settings);
    return 0;
}
