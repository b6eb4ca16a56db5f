// A window that makes its own spin boxes: each is refused. A new QSpinBox in a comment makes nothing.
#include <QDoubleSpinBox>
#include <QSpinBox>
auto* a = new QSpinBox;
auto* b = new QDoubleSpinBox(parent);
QSpinBox kept;
class Mine : public QDoubleSpinBox {};
auto c = std::make_unique<QSpinBox>();
QDoubleSpinBox on_stack{parent};
/* new QDoubleSpinBox in a block comment */
QSpinBox* fine = nullptr;
QSpinBox *also_fine, *and_this = nullptr;
class QDoubleSpinBox;
connect(box, &QSpinBox::valueChanged, this, [] {});
auto* d = new number_field::TamSayiKutusu("Seed");
auto* e = qobject_cast<QDoubleSpinBox*>(w);
void take(const QSpinBox& box);
