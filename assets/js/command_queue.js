// Scripts from the window wait here until the scene is ready; then they run in
// the order they came. Loaded first, before Cesium, so that nothing is lost.
(function () {
  'use strict';
  var Z = window.__ZEF;
  Z.api.commandQueue = window.commandQueue || [];
  var ready = false;

  function runOne(script) {
    try {
      (0, eval)(script);
    } catch (e) {
      console.error('[Queue] script failed: ' + (e && e.message ? e.message : e));
      if (window.qtObject && window.qtObject.onJsError) {
        window.qtObject.onJsError('[Queue] ' + String(e && e.stack ? e.stack : e));
      }
    }
  }

  // The globe draws on request: whatever a batch of scripts changed gets one
  // frame after the batch, not one per script.
  function redraw() {
    if (Z.redraw) Z.redraw();
  }

  Z.api.executeOrQueue = function (script) {
    if (typeof script !== 'string') return;
    if (!ready) {
      window.commandQueue.push(script);
      return;
    }
    runOne(script);
    redraw();
  };

  // Called once the viewer exists and the bridge is reachable.
  Z.flushQueue = function () {
    ready = true;
    while (window.commandQueue.length) runOne(window.commandQueue.shift());
    redraw();
  };
  Z.isReady = function () { return ready; };
})();
