#pragma once
// Parts that may be marked though the register does not say so: serials
// sent to the laser whose answer never came, or whose job failed once START
// had gone out (LightBurn closed or crashed mid-job, START unanswered, the
// link lost): such a part is in doubt. While the station runs, each job's
// serial is written into at_laser.json in the app folder when the job is
// sent and taken out when LightBurn answers; a part in doubt stays in it.
// So a close, a crash or a power cut leaves the file naming every part that
// may carry its serial. Those parts stay held in the register (no list or
// counting claim hands their value out again) until someone settles each
// one: its code scanned with VERIFY PART (it is marked), a TRY AGAIN that
// LightBurn answers, or the admin says it is marked (MARK LASED) or not
// (RELEASE).
//
// A damaged file (not JSON, or not the shape below) can't say which parts
// were at the laser. It is moved aside as at_laser.json.damaged-<time>, and
// until the admin says the last parts are checked, list and counting claims
// are refused (generated serials never repeat, so they go on). The admin's
// word renames the copy to ...damaged-<time>.checked, so the refusal
// survives restarts until then.
//
// The file is one line of JSON, {"at_laser": ["QVR123456789", ...]},
// written atomically. Only the UI thread uses this object.

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <set>

class SerialDB;

class HeldParts : public QObject {
    Q_OBJECT
public:
    // file: at_laser.json in the app folder.
    explicit HeldParts(QString file);

    // Reads the file (what the last run left at the laser). A damaged one
    // is moved aside (logged) and its parts count as unknown: see damaged().
    void load();
    // The serials the file held at load().
    const std::set<QString>& in_file() const { return in_file_; }
    // Once the register is open: the file's parts that are still unlased
    // are held in db and wait to be settled; the rest (lased after all, or
    // gone) leave the file. Only the register's definite answer that a part
    // is not this station's (HoldRefused) lets it go: any other failure is
    // thrown, and the file and the holds stay as they are.
    void recover(SerialDB& db);

    // A job for serial is sent to the laser: into the file before anything
    // goes to LightBurn. Throws FileError when the file can't be written.
    void sent(const QString& serial);
    // Its job was answered: out of the file once no other job of the serial
    // runs, unless the part waits to be settled. A file that can't be
    // written is logged.
    void answered(const QString& serial);
    // Its job ended in doubt (failed after START), or was answered but the
    // register could not record it: the part stays held and waits to be
    // settled like one of the last run.
    void in_doubt(const QString& serial);
    // The register now records the part lased (LightBurn answered a TRY
    // AGAIN): it no longer waits to be settled.
    void lased(const QString& serial);

    // Parts waiting to be settled, in the order they came.
    const QStringList& unsettled() const { return unsettled_; }
    bool is_unsettled(const QString& serial) const { return unsettled_.contains(serial); }

    // Settling. Each records the part in db first, then lets it go and
    // writes the file. marked: its code was scanned, or the admin says it
    // is marked (lased_at now). released: the admin says it is not marked;
    // the part is CANCELLED and its value may be handed out again.
    enum class How { Scanned, Marked, Released };
    void settle(SerialDB& db, const QString& serial, How how, const QString& by);

    // Copies of a damaged file that the admin has not yet said are checked
    // (full paths). While there is one, list and counting claims wait.
    const QStringList& damaged() const { return damaged_; }
    // The admin has checked the last parts: list and counting claims go on.
    void checked(const QString& by);

signals:
    void changed();

private:
    void write() const;
    // Moves a damaged file aside; false when it could not be moved.
    bool move_aside(const QString& why);
    void find_damaged();

    QString file_;
    std::set<QString> in_file_;
    std::map<QString, int> jobs_;   // this run's jobs at the laser, by serial
    QStringList unsettled_;
    QStringList damaged_;
    // The damaged file could not be moved aside: it is not written over
    // until the admin has checked the parts.
    bool keep_damaged_ = false;
};
