#pragma once
// The home screen's notice of parts in doubt (see HeldParts): which
// serials, that they are held, and how to settle each one; and, after a
// damaged file of parts at the laser, that lists and counts wait. Everyone
// may scan the part with VERIFY PART; the admin also gets MARK LASED (it is
// marked) and RELEASE (it is not) beside each serial.

class Kit;
class Navigator;
class StationContext;
class QWidget;

// The notice, or nullptr when no part waits to be settled and no damaged
// file waits for the admin.
QWidget* held_notice(QWidget* parent, Kit& kit, StationContext& ctx, Navigator& nav);
