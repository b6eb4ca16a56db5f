// The box's own file builds on the Qt spin boxes.
class SayiKutusu : public QDoubleSpinBox {};
auto* inner = new QSpinBox;
