#include "ui/compact_combo_box.h"

#include <QComboBox>
#include <QProxyStyle>
#include <QStyleOptionComplex>

#include "ui/twips.h"

namespace ui {
namespace {

// 12 px at 96 dpi: room for the arrow glyph, scaled with the layout.
constexpr int kArrowTwips = 180;
constexpr int kFrame = 1;

// The application's style, with the arrow and the frame of a combo box narrowed.
class CompactComboStyle : public QProxyStyle {
  public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        if (control == CC_ComboBox && (sub == SC_ComboBoxArrow || sub == SC_ComboBoxEditField)) {
            const QRect r = option->rect;
            const int arrow = twipsToPixels(kArrowTwips, widget);
            const QRect part = sub == SC_ComboBoxArrow
                                   ? QRect(r.right() + 1 - arrow, r.top(), arrow, r.height())
                                   : QRect(r.left() + kFrame, r.top() + kFrame,
                                           r.width() - arrow - kFrame, r.height() - 2 * kFrame);
            return visualRect(option->direction, r, part);
        }
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
};

}  // namespace

void makeCompactComboBox(QComboBox* box) {
    auto* style = new CompactComboStyle;
    style->setParent(box);  // a widget does not own its style
    box->setStyle(style);
}

}  // namespace ui
