// Scripts from the window wait here until the scene is ready; then they run in
// the order they came. Loaded first, before Cesium, so that nothing is lost.
(function () {
  'use strict';
  window.commandQueue = window.commandQueue || [];
  window.__ZEF = window.__ZEF || {};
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
    if (window.__ZEF.redraw) window.__ZEF.redraw();
  }

  window.executeOrQueue = function (script) {
    if (typeof script !== 'string') return;
    if (!ready) {
      window.commandQueue.push(script);
      return;
    }
    runOne(script);
    redraw();
  };

  // Called once the viewer exists and the bridge is reachable.
  window.__ZEF.flushQueue = function () {
    ready = true;
    while (window.commandQueue.length) runOne(window.commandQueue.shift());
    redraw();
  };
  window.__ZEF.isReady = function () { return ready; };
})();
