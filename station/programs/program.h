#pragma once
// A saved program: a LightBurn project (.lbrn2) in the programs folder that
// becomes the job for every part, with the serial put in
//  - as a code in place of every rectangle on a layer whose name holds "QR"
//    (a QR spot), at the spot's size, place and rotation, and
//  - as text in place of {SERIAL} in every text shape.
// Beside it, <name>.station.json keeps what the station adds per program:
// layer adjustments, the LightBurn device, the scan test switch and the
// serial source; <name>.serials.csv is the client's list when one is used.
// The program's own file is never written.
//
// A Program is a snapshot taken when it is made. Its document is shared
// between copies and never changed, so build() may run on a worker while the
// UI thread works on objects of its own.

#include "common/json_file.h"
#include "programs/client_list.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

inline const QString SERIAL_TOKEN = QStringLiteral("{SERIAL}");

// A layer setting that the station may adjust per program.
struct Adjustable {
    std::string key;
    QString label;
    std::vector<std::string> elements; // layer child tags looked for, any letter case; the first is created
    double step;
    QString unit;
    double scale; // value in the file = shown value × scale
};
// In the order the adjusters are shown.
const std::vector<Adjustable>& ADJUSTABLE();
const Adjustable* find_adjustable(const std::string& key);

// A layer of the program (CutSetting or CutSetting_Img, in document order).
struct LayerRecord {
    QString index;   // the index child's Value, as text
    QString name;    // the name child's Value, else "C" and the index in two digits
    json values;     // adjustable key -> value in shown units; always has "passes"
    bool qr = false; // the name holds "qr" in any letter case

    std::optional<double> value(const std::string& key) const;
};

bool is_qr_layer_name(const QString& name);

class Program {
public:
    // Opens path. Throws FileError when the file or the state file can't be
    // read, ValueError when the file is not XML, not a LightBurn project, or
    // the state file is not a JSON object.
    explicit Program(const QString& path);

    const QString& path() const { return path_; }
    const QString& name() const { return name_; }
    const QString& state_path() const { return state_path_; }
    QString csv_path() const;
    const pugi::xml_document& root() const { return *root_; }
    const json& state() const { return state_; }

    // Derived afresh from the document on every call.
    std::vector<LayerRecord> layers() const;
    std::vector<pugi::xml_node> qr_spots() const;
    std::vector<pugi::xml_node> serial_texts() const;

    QString device() const;
    bool scan_test() const;

    // The adjustment when there is one, else the program's own value, else none.
    std::optional<double> value(const QString& layer_index, const std::string& key) const;
    // Records an adjustment (dropping it when it equals the program's value)
    // and saves. Throws ValueError for a key or layer the program lacks.
    void set_value(const QString& layer_index, const std::string& key, double value);
    void reset();
    void set_device(const QString& name);
    void set_scan_test(bool on);
    bool adjusted() const;
    // Writes the state file (atomically).
    void save() const;
    // Removes the program file, its state file and its CSV list.
    // (`delete` is a reserved word.)
    void delete_() const;

    // The job text for a serial: the program with adjustments, serial texts
    // and codes in its QR spots, written by the one document writer. Only
    // reads this object. Throws when the code can't be made or a spot has no
    // usable size.
    QString build(const QString& serial, const QString& ecc = "M", const QString& kind = "qr") const;
    QString write_job(const QString& serial, const QString& path, const QString& ecc = "M",
                      const QString& kind = "qr") const;

    // Serial source (the `serials` member of the state file).
    const json& serial_source() const;
    bool uses_csv() const;
    // Reads the chosen list, guesses header and column, copies it beside
    // the program (keeping its times) and saves. Throws FileError when it
    // can't be read or is not UTF-8, ValueError("That CSV file is empty"),
    // or ValueError "Row N of <file> can't be a serial: <why>" when a value
    // of the column holds a control character or is too long
    // (list_value_problem); nothing changes then.
    void set_csv(const QString& source_path);
    void set_serial_source_random();
    // Refused like set_csv when the column holds a value that can't be a
    // serial, and with ValueError when the list has no such column or the
    // column holds no value; nothing changes then.
    void set_csv_column(int column, std::optional<bool> header = std::nullopt);
    // Labels of the copy's columns; none when there is no copy.
    QStringList csv_columns() const;
    // The copy read for the chosen column and header: kept between calls
    // while the copy is unchanged (client_lists::read); null when there is
    // no copy. Throws ValueError naming the row when a value can't be a serial.
    ClientListPtr csv_list() const;
    // The list's serials in file order, each once; none when there is no copy.
    QStringList csv_serials() const;
    // How many entries of the column repeat an earlier one.
    int csv_repeats() const;
    // The first `count` values of a column of the copy, with the current
    // header choice, read from the start of the copy only.
    QStringList csv_preview(int column, int count) const;
    int csv_column() const;
    bool csv_header() const;

private:
    // Saves the changed state and makes it this object's state.
    void commit(json next);
    // The list's name for messages: the file the operator chose, else the copy's.
    QString list_file_name() const;

    QString path_;
    QString name_;
    QString state_path_;
    std::shared_ptr<const pugi::xml_document> root_;
    json state_;
};

// The state file's members and defaults, in the order they are written.
json program_state_defaults();

// Full paths of the folder's *.lbrn2 files (any letter case), sorted by file
// name without regard to letter case. Creates the folder when missing.
QStringList list_programs(const QString& folder);
