// A program's state file (<name>.station.json) beside a sound program and
// its list copy: the program opened, every setting the screens read from the
// state (device, scan test, layer adjustments, serial source, list column
// and header), a job built, an adjustment saved and the program reopened.
// Invariants: a state the program opened with survives a save and reopens;
// the list hands out each value once.

#include "common/errors.h"
#include "fuzz_support.h"
#include "programs/program.h"

#include <QSet>

namespace {

const QByteArray PROGRAM = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<LightBurnProject AppVersion=\"1.7.00\" FormatVersion=\"1\">\n"
                           "  <CutSetting type=\"Cut\">\n"
                           "    <index Value=\"0\" />\n"
                           "    <name Value=\"QR\" />\n"
                           "    <maxPower Value=\"40\" />\n"
                           "    <speed Value=\"1000\" />\n"
                           "  </CutSetting>\n"
                           "  <CutSetting type=\"Cut\">\n"
                           "    <index Value=\"1\" />\n"
                           "    <name Value=\"Text\" />\n"
                           "  </CutSetting>\n"
                           "  <Shape Type=\"Rect\" CutIndex=\"0\" W=\"8\" H=\"8\" Cr=\"0\">\n"
                           "    <XForm>1 0 0 1 30 40</XForm>\n"
                           "  </Shape>\n"
                           "  <Shape Type=\"Text\" CutIndex=\"1\" Str=\"SN {SERIAL}\" H=\"3\">\n"
                           "    <XForm>1 0 0 1 60 40</XForm>\n"
                           "  </Shape>\n"
                           "</LightBurnProject>";

const QByteArray LIST = "Serial,Batch\nA-001,7\nA-002,7\nA-003,8\nA-002,9\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::write(fuzz::in_scratch(QStringLiteral("P.lbrn2")), PROGRAM);
        return true;
    }();
    (void)ready;
    fuzz::write(fuzz::in_scratch(QStringLiteral("P.serials.csv")), LIST);
    fuzz::write(fuzz::in_scratch(QStringLiteral("P.station.json")), fuzz::bytes(data, size));
    const QString path = fuzz::in_scratch(QStringLiteral("P.lbrn2"));
    try {
        Program p(path);
        p.device();
        p.scan_test();
        p.adjusted();
        p.serial_source();
        for (const LayerRecord& layer : p.layers())
            for (const Adjustable& a : ADJUSTABLE()) p.value(layer.index, a.key);
        if (p.uses_csv()) {
            p.csv_columns();
            p.csv_column();
            p.csv_header();
            p.csv_repeats();
            try {
                const QStringList serials = p.csv_serials();
                fuzz::check(QSet<QString>(serials.begin(), serials.end()).size() == serials.size(),
                            "a list hands out a value twice");
            } catch (const StationError&) {
            }
        }
        try {
            p.build(QStringLiteral("QVR000000001"));
        } catch (const StationError&) {
        }
        p.set_value(QStringLiteral("0"), "passes", 3);
        Program again(path);
        fuzz::check(again.value(QStringLiteral("0"), "passes") == 3.0, "a saved adjustment did not come back");
    } catch (const StationError&) {
        // "... is not a JSON object" and the like: the program is refused.
    }
    return 0;
}
