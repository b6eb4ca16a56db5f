// A window file that writes page script itself: the page door check refuses it.
void MainWindow::_old_habit() {
    run_js("window.clearCoverage && window.clearCoverage();");
}
