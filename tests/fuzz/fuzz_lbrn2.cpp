// A saved program's .lbrn2: opened as a Program, its layers, QR spots and
// serial texts found, and a job built from it with each code type; the same
// text through the document reader, the one writer and the nudge.
// Invariants: the writer's output reads back to the same output (the
// written form is a fixed point); a built job is a document the reader takes.

#include "common/errors.h"
#include "fuzz_support.h"
#include "programs/program.h"
#include "qr_job/lbrn_doc.h"
#include "qr_job/nudge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw = fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(raw);

    // The reader and the writer.
    try {
        pugi::xml_document doc;
        lbrn::parse_document(doc, text);
        lbrn::check_depth(doc, QStringLiteral("P.lbrn2"));
        const QString once = lbrn::write_document(doc);
        pugi::xml_document again;
        lbrn::parse_document(again, once);
        fuzz::check(lbrn::write_document(again) == once, "the written form does not read back to itself");
        qr_job::nudge_job(text, 1.5, -2.25, 1.1, QPointF(55, 55));
    } catch (const StationError&) {
        // Refused with a message: not XML, nested too deeply, a bad XForm.
    }

    // The program.
    const QString path = fuzz::in_scratch(QStringLiteral("P.lbrn2"));
    QFile::remove(fuzz::in_scratch(QStringLiteral("P.station.json")));
    fuzz::write(path, raw);
    try {
        Program p(path);
        p.layers();
        p.qr_spots();
        p.serial_texts();
        p.device();
        p.scan_test();
        for (const char* kind : {"qr", "micro", "datamatrix", "text"}) {
            try {
                const QString job = p.build(QStringLiteral("QVR123456789"), QStringLiteral("M"), QString::fromLatin1(kind));
                pugi::xml_document built;
                lbrn::parse_document(built, job);
            } catch (const StationError&) {
                // A spot without a usable size, a code that can't be made.
            }
        }
    } catch (const StationError&) {
        // Not a LightBurn project, or one the station refuses: said so.
    }
    return 0;
}
