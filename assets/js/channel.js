// Opens the web channel, finds qtObject and reports the scene ready once both
// the bridge and the globe are up; the window's queued scripts then run.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var bridgeUp = false;
  var reported = false;

  function report() {
    if (reported || !bridgeUp || !Z.sceneUp) return;
    reported = true;
    Z.flushQueue();
    Z.call('onSceneReady');
  }
  Z.onSceneUp = report;

  if (typeof QWebChannel === 'function' && window.qt && window.qt.webChannelTransport) {
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      Z.setGlobal('qtObject', channel.objects.qtObject);
      bridgeUp = !!window.qtObject;
      report();
    });
  } else {
    // Without the window (a plain browser) the page still works on its own.
    bridgeUp = true;
    console.log('[Channel] no web channel; running without the window');
  }
  // A globe that never reports its tiles (no WebGL) still lets scripts run.
  setTimeout(function () { if (!Z.sceneUp && Z.viewer) { Z.sceneUp = true; report(); } }, 15000);
})();
