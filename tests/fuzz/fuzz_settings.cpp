// The settings file: config.json's bytes through loading (the depth check,
// the merge over the defaults, the migrations), the lookups the screens make,
// a section save and a second load.
// Invariants: a file that loads stays loadable after a section save, and the
// saved value is what the next load reads; a save refused leaves the file as
// it was; the bed centre is finite.

#include "common/errors.h"
#include "config/config.h"
#include "fuzz_support.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::in_scratch(QStringLiteral("config.json"));
    fuzz::write(path, fuzz::bytes(data, size));
    json cfg;
    try {
        cfg = config::load(path);
    } catch (const StationError&) {
        return 0;   // "Could not start" with the reason
    } catch (const nlohmann::json::exception&) {
        return 0;   // not JSON, or a number too large for a double: the same
    }
    const auto [x, y] = config::bed_center(cfg);
    fuzz::check(std::isfinite(x) && std::isfinite(y), "the bed centre is not a finite number");
    for (const char* key : {"qr.type", "qr.size_mm", "verify.timeout_seconds", "lightburn.exe_path", "ui_scale",
                            "serial_format.boxes", "workspace.width_mm", "splash_seconds", "register.url"}) {
        config::get(cfg, key);
        if (const json* v = config::find(cfg, key)) config::truthy(*v);
    }
    const QByteArray before = fuzz::read(path);
    try {
        config::save("qr", {{"size_mm", 7.5}}, path);
    } catch (const StationError&) {
        // "qr" there is not an object: the save is refused and the file kept.
        fuzz::check(fuzz::read(path) == before, "a refused save changed the file");
        return 0;
    }
    const json again = config::load(path);
    fuzz::check(again["qr"]["size_mm"] == 7.5, "a saved setting did not come back");
    return 0;
}
