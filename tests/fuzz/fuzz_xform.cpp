// XForm numbers as a program or template holds them: parsed, written in the
// job number form, and a job whose shape carries them nudged.
// Invariants: the written form reads back to itself; six numbers that parse
// are written as six.

#include "common/errors.h"
#include "fuzz_support.h"
#include "qr_job/lbrn_doc.h"
#include "qr_job/nudge.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const lbrn::XForm m = lbrn::XForm::parse(text.c_str());
        const std::string once = m.text();
        const std::string twice = lbrn::XForm::parse(once.c_str()).text();
        fuzz::check(once == twice, "an XForm's written form does not read back to itself");
        lbrn::_compose(m, m);
    } catch (const StationError&) {
        // "not a number": refused with a message.
    }

    const QString job = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<LightBurnProject AppVersion=\"1.7.00\" FormatVersion=\"1\">\n"
                                       "  <Shape Type=\"Rect\" CutIndex=\"0\" W=\"5\" H=\"5\" Cr=\"0\">\n"
                                       "    <XForm>%1</XForm>\n"
                                       "  </Shape>\n"
                                       "</LightBurnProject>")
                            .arg(QString::fromStdString(lbrn::escape_text(text.c_str())));
    try {
        const QString moved = qr_job::nudge_job(job, 2, -3, 1.25, QPointF(55, 55));
        pugi::xml_document doc;
        lbrn::parse_document(doc, moved);
    } catch (const StationError&) {
    }
    return 0;
}
