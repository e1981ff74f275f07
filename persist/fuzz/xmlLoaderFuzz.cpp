// Fuzz target: the loaders of the XML configuration files. Input: a byte
// choosing the file (configuration.xml, control_net.xml, audio_processor.xml,
// configuration_factory.xml, or preset 1 copied into configuration.xml and
// loaded), then the file's bytes. Every load ends with 0 or -1; a file that
// was not loaded is kept aside as <file>.bad (so it is gone from its place);
// and a value a load applied is one its key accepts: the deviation never
// above 110, the CPU VLAN id never above 4095. A file whose document type
// declares entities (in whatever encoding) is never loaded.
#include "Config/keys/audioKeys.h"
#include "Config/keys/networkKeys.h"
#include "base/locks.h"
#include "links/fuzz/dcmFuzzLine.h"
#include "persist/configExchange.h"
#include "persist/xmlConfig.h"
#include "platform/paths.h"

#include <cstdio>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Target {
    const char* path; // where the input is put
    const char* file; // the file that is loaded
    int16_t (*load)();
};

int16_t loadPreset()
{
    if (loadPresetConfig(1) != 0)
        return -1;
    return applyXmlConfigToSystemImage_Main();
}

const Target kTargets[] = {
    {"/mnt/ubi0/conf/configuration.xml", "/mnt/ubi0/conf/configuration.xml", applyXmlConfigToSystemImage_Main},
    {"/mnt/ubi0/conf/control_net.xml", "/mnt/ubi0/conf/control_net.xml", applyXmlConfigToSystemImage_ControlNet},
    {"/mnt/ubi0/conf/audio_processor.xml", "/mnt/ubi0/conf/audio_processor.xml",
     applyXmlConfigToSystemImage_AudioProcessor},
    {"/mnt/ubi0/conf/configuration_factory.xml", "/mnt/ubi0/conf/configuration_factory.xml",
     applyXmlConfigToSystemImage_Factory},
    {"/mnt/ubi0/conf/preset/cfg_1/configuration.xml", "/mnt/ubi0/conf/configuration.xml", loadPreset},
};

bool present(const char* path)
{
    struct stat sb;
    return lstat(sysPath(path).c_str(), &sb) == 0;
}

// Whether libxml2, parsing the bytes on its own, finds entity declarations.
bool declaresEntities(const uint8_t* data, size_t size)
{
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    bool found = false;
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset})
        for (void* table : {dtd ? dtd->entities : nullptr, dtd ? dtd->pentities : nullptr})
            found = found || (table && xmlHashSize(static_cast<xmlHashTablePtr>(table)) > 0);
    xmlFreeDoc(doc);
    return found;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzSandbox();
    SemMutexInit();
    for (const char* d : {"/mnt", "/mnt/ubi0", "/mnt/ubi0/conf", "/mnt/ubi0/conf/preset", "/mnt/ubi0/conf/preset/cfg_1"})
        mkdir(sysPath(d).c_str(), 0755);
    // The loaders name every node on standard output.
    fuzzCheck(freopen("/dev/null", "w", stdout) != nullptr); // seam-ok: the fuzzer's own output
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const Target& t = kTargets[data[0] % std::size(kTargets)];
    FILE* f = fopen(sysPath(t.path).c_str(), "wb");
    fuzzCheck(f != nullptr);
    fuzzCheck(fwrite(data + 1, 1, size - 1, f) == size - 1);
    fclose(f);
    setFrequencyDeviation(75);
    setCpuVlanId(0);
    int16_t r = t.load();
    fuzzCheck(r == 0 || r == -1);
    if (r == -1)
        fuzzCheck(!present(t.file) && present((std::string(t.file) + ".bad").c_str()));
    else
        fuzzCheck(!declaresEntities(data + 1, size - 1));
    fuzzCheck(getFrequencyDeviation() <= 110);
    fuzzCheck(getCpuVlanId() <= 4095);
    return 0;
}
