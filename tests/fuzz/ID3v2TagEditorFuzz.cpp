// SONELLO_FUZZ_CORE
// Any bytes as an ID3v2 tag for the frame-level editor: no crash; a tag it
// accepts renders back into the same frames, user text frames decode, and
// after an edit every frame that was not edited is still there byte for byte.

#include "portable/soundcheck/ID3v2TagEditor.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ID3v2TagEditor editor;
    std::string error;
    if (!editor.parse(bytes, error))
        return 0;
    std::vector<std::string> frames;
    for (size_t i = 0; i < editor.frameCount(); ++i)
        frames.push_back(editor.frameBytes(i));

    // Unchanged: the same frames, in the space the tag had.
    const std::string same = editor.render(editor.originalLength());
    ID3v2TagEditor again;
    if (!again.parse(same, error) || again.frameCount() != frames.size())
        std::abort();
    for (size_t i = 0; i < frames.size(); ++i)
        if (again.frameBytes(i) != frames[i])
            std::abort();

    // Every user text frame decodes without harm; one added reads back as written.
    std::u16string description, text;
    for (size_t i = 0; i < editor.frameCount(); ++i)
        editor.userText(i, description, text);
    const size_t added = editor.setUserText(-1, u"REPLAYGAIN_TRACK_GAIN", u"-6.48 dB");
    if (!editor.userText(added, description, text) || description != u"REPLAYGAIN_TRACK_GAIN" || text != u"-6.48 dB")
        std::abort();

    // The value's frame set, the first plain comment removed: the rest stay.
    ID3v2TagEditor::Comment value;
    value.description = u"iTunNORM";
    value.text = u" 000001F5 000001F5 000004E5 000004E5 00000000 00000000 00000000 00000000 00000000 00000000";
    value.text += u'\0';
    const long index = editor.findComment(u"iTunNORM");
    const size_t at = editor.setComment(index, value);
    ID3v2TagEditor::Comment read;
    if (!editor.comment(at, read) || read.description != value.description || read.text != value.text)
        std::abort();
    const std::vector<size_t> plain = editor.plainComments();
    long removed = -1;
    if (!plain.empty()) {
        removed = static_cast<long>(plain.front());
        editor.removeFrame(plain.front());
    }
    const std::string edited = editor.render(editor.originalLength());
    ID3v2TagEditor result;
    if (!result.parse(edited, error))
        std::abort();
    size_t kept = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (static_cast<long>(i) == removed || i == at)
            continue;
        bool found = false;
        for (size_t j = 0; j < result.frameCount() && !found; ++j)
            found = result.frameBytes(j) == frames[i];
        if (!found)
            std::abort();
        ++kept;
    }
    (void)kept;
    return 0;
}
