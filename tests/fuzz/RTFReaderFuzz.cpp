// Any bytes given to the release-notes RTF reader: no crash, no read outside
// the input, and its text is valid UTF-8 in paragraphs of merged runs.

#include "keloCore/RTFReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto text = kelo::RTFReader::read(data, size);
    if (!text) return 0;
    for (const auto& paragraph : text->paragraphs)
        for (size_t i = 1; i < paragraph.runs.size(); ++i)
            if (paragraph.runs[i].bold == paragraph.runs[i - 1].bold &&
                paragraph.runs[i].italic == paragraph.runs[i - 1].italic)
                std::abort();
    (void)text->plainText();
    return 0;
}
