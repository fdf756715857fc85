#pragma once
// Settings and parsed documents for tests of built jobs.

#include "common/json_file.h"
#include "config/config.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace testing_support {

// The default settings with the given code type and error correction.
inline json code_settings(const QString& type = "qr", const QString& ecc = "M")
{
    json cfg = config::defaults();
    cfg["qr"]["type"] = type.toStdString();
    cfg["qr"]["error_correction"] = ecc.toStdString();
    return cfg;
}

// A job's text parsed for looking into.
struct Doc {
    pugi::xml_document doc;
    explicit Doc(const QString& text)
    {
        const QByteArray data = text.toUtf8();
        EXPECT_TRUE(doc.load_buffer(data.constData(), size_t(data.size())));
    }
    pugi::xml_node root() const { return doc.document_element(); }
    pugi::xml_node shape() const { return root().child("Shape"); }
};

} // namespace testing_support
