// SONELLO_FUZZ_CORE
// Any bytes as the player's library file, and as a state file: the library
// loader and the model's state loading neither crash nor read outside the
// input; a file that loads gives tracks with valid persistent IDs, and a
// refused library file says where and why.

#include "portable/library/iTunesLibraryImpl.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloGroups.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {
std::string folder() {
    static const std::string path = [] {
        char name[] = "/tmp/sonello-fuzz-library-XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made)
            std::abort();
        SonelloModel::setFolderOverride(made);
        return std::string(made);
    }();
    return path;
}

void write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string library = folder() + "/library.xml";
    write(library, data, size);
    try {
        auto loaded = iTunesLibraryImpl::create(library);
        for (const auto& [id, track] : loaded->tracks)
            if (!track || track->persistentID() != id)
                std::abort();
        (void)loaded->iTunesVersion();
    } catch (const SonelloModel::CantLoadiTunesXMLException&) {
        if (iTunesLibraryImpl::lastLoadError().empty())
            std::abort();  // a refusal always says why
    } catch (const ExceptionBase&) {
    }

    // The same bytes as the state file of a library.
    const std::string state = folder() + "/" + SonelloModel::stateFileNameForLibraryID(0x1A2B);
    write(state, data, size);
    auto model = SonelloModel::create();
    model->loadState(0x1A2B);
    ::unlink(state.c_str());
    return 0;
}
