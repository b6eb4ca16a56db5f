// Script text built outside the door, sent through a variable.
QString stray(const std::string& id) { return QString::fromStdString("showRangeCircle && showRangeCircle(" + id + ");"); }
