/*
 * Builds the card that tells of parts sent to the laser without confirmation and of damaged files
 * of such parts. Both lists and the admin right are read once, at the start, and the card is laid
 * out from that snapshot: first the damage, then one row for each serial, then a sentence on how
 * to settle them. The admin's buttons settle a serial through HeldParts and then ask the navigator
 * for the home screen, as the card does not update itself.
 */
#include "app/screens/held_notice.h"

#include "app/context.h"
#include "app/kit.h"
#include "app/screen.h"

#include <QBoxLayout>
#include <QLabel>

QWidget* held_notice(QWidget* parent, Kit& kit, StationContext& ctx, Navigator& nav)
{
    const QStringList serials = ctx.held().unsettled();
    const QStringList damaged = ctx.held().damaged();
    // Returns before any widget is made, so the caller can test the pointer and add neither card
    // nor spacing.
    if (serials.isEmpty() && damaged.isEmpty()) return nullptr;
    const bool admin = ctx.is_admin();

    auto* card = new RoundPanel(parent, pal::PANEL_2, kit.px(14));
    card->setObjectName(QStringLiteral("held_notice"));
    auto* c = new QVBoxLayout(card);
    c->setContentsMargins(kit.px(22), kit.px(12), kit.px(22), kit.px(12));
    c->setSpacing(kit.px(6));
    if (!damaged.isEmpty()) {
        auto* d = kit.wrapped_label(card,
                                    QObject::tr("⚠  The file of parts at the laser was damaged (kept as %1). Client "
                                                "lists and counting formats wait until the admin has checked the last "
                                                "parts on the admin screen.")
                                        .arg(damaged.join(QStringLiteral(", "))),
                                    13, 620, Weight::Bold, pal::AMBER);
        d->setObjectName(QStringLiteral("held_damaged"));
        c->addWidget(d, 0, Qt::AlignHCenter);
    }
    // With damaged files alone the card ends here; the heading, the rows and the advice below all
    // speak of serials.
    if (serials.isEmpty()) return card;
    c->addWidget(kit.label(card,
                           serials.size() == 1
                               ? QObject::tr("⚠  IN DOUBT: SENT TO THE LASER, NOT CONFIRMED")
                               : QObject::tr("⚠  %1 PARTS IN DOUBT: SENT TO THE LASER, NOT CONFIRMED").arg(serials.size()),
                           14, Weight::Bold, pal::AMBER),
                 0, Qt::AlignHCenter);
    for (const QString& s : serials) {
        auto* row = new QHBoxLayout();
        row->setSpacing(kit.px(10));
        QLabel* serial = kit.label(card, s, 20, Weight::Bold, pal::TEXT, Family::Mono);
        serial->setObjectName(QStringLiteral("held_serial"));
        row->addWidget(serial);
        // The same flag picks the ending of the advice below, so the text names the two buttons
        // exactly when the rows have them.
        if (admin) {
            row->addSpacing(kit.px(8));
            // The click comes long after this function has returned: the serial is captured by
            // copy, while ctx and nav are captured by reference and must outlive the card.
            row->addWidget(kit.small_button(card, QStringLiteral("MARK LASED"),
                                            [&ctx, &nav, s] {
                                                ctx.held().settle(ctx.db(), s, HeldParts::How::Marked,
                                                                  ctx.session().operator_name().value_or(QString()));
                                                // Reached once settle() has returned; if it throws,
                                                // the home screen is not asked for and the row
                                                // stays.
                                                nav.show_home();
                                            },
                                            130, 34, pal::PANEL, pal::EDGE, 13));
            row->addWidget(kit.small_button(card, QStringLiteral("RELEASE"),
                                            [&ctx, &nav, s] {
                                                // Differs from the button before it in the outcome
                                                // recorded, Released in place of Marked; the
                                                // operator's name goes along in both, empty when
                                                // there is none.
                                                ctx.held().settle(ctx.db(), s, HeldParts::How::Released,
                                                                  ctx.session().operator_name().value_or(QString()));
                                                nav.show_home();
                                            },
                                            110, 34, pal::PANEL, pal::EDGE, 13));
        }
        c->addLayout(row);
        c->setAlignment(row, Qt::AlignHCenter);
    }
    // Put together from the count and the right. Two serials without the admin give "so they may
    // be marked" and end in "settle them"; the admin's ending is the same for one or more.
    const QString how =
        QObject::tr("LightBurn did not confirm the job, so %1 be marked. Held: not handed out again "
                    "until settled. Scan the part with VERIFY PART")
            .arg(serials.size() == 1 ? QStringLiteral("it may") : QStringLiteral("they may")) +
        (admin ? QStringLiteral(", or MARK LASED if it is marked, RELEASE if it is not.")
               : serials.size() == 1 ? QStringLiteral(", or ask the admin to settle it.")
                                     : QStringLiteral(", or ask the admin to settle them."));
    auto* text = kit.wrapped_label(card, how, 13, 620, Weight::Normal, pal::MUTED);
    text->setObjectName(QStringLiteral("held_how"));
    c->addWidget(text, 0, Qt::AlignHCenter);
    return card;
}
