#pragma once

class QComboBox;

namespace ui {

// Gives `box` a narrow arrow and a one-pixel frame. The twips layout leaves a combo box little
// more than its text: the style's own arrow and frame would cut the text off.
void makeCompactComboBox(QComboBox* box);

}  // namespace ui
