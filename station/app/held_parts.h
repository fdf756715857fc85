#pragma once
// Parts that may be marked though the register does not say so: serials
// sent to the laser whose answer never came. While the station runs, each
// job's serial is written into at_laser.json in the app folder when the job
// is sent and taken out when LightBurn answers, so a close, a crash or a
// power cut in between leaves it there. At the next start those parts stay
// held in the register (no list or counting claim hands their value out
// again) until someone settles each one: its code scanned with VERIFY PART
// (it is marked), or the admin says it is marked (MARK LASED) or not
// (RELEASE).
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

    // The serials the file holds (what the last run left at the laser), read
    // forgivingly: a file that can't be read counts as empty (logged).
    std::set<QString> in_file() const;
    // Once the register is open: the file's parts that are still unlased
    // are held in db and wait to be settled; the rest (lased after all, or
    // gone) leave the file.
    void recover(SerialDB& db);

    // A job for serial is sent to the laser: into the file before anything
    // goes to LightBurn. Throws FileError when the file can't be written.
    void sent(const QString& serial);
    // Its job was answered (lased or refused): out of the file once no other
    // job of the serial runs. A file that can't be written is logged.
    void answered(const QString& serial);
    // Its job was answered but the register could not record it: the part
    // stays held and waits to be settled like one of the last run.
    void unrecorded(const QString& serial);

    // Parts waiting to be settled, in the order they came.
    const QStringList& unsettled() const { return unsettled_; }
    bool is_unsettled(const QString& serial) const { return unsettled_.contains(serial); }

    // Settling. Each records the part in db first, then lets it go and
    // writes the file. marked: its code was scanned, or the admin says it
    // is marked (lased_at now). released: the admin says it is not marked;
    // the part is CANCELLED and its value may be handed out again.
    enum class How { Scanned, Marked, Released };
    void settle(SerialDB& db, const QString& serial, How how, const QString& by);

signals:
    void changed();

private:
    void write() const;

    QString file_;
    std::map<QString, int> jobs_;   // this run's jobs at the laser, by serial
    QStringList unsettled_;
};
