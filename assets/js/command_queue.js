// Scripts from the window wait here until the scene is ready; then they run in
// the order they came. Loaded first, before Cesium, so that nothing is lost.
(function () {
  'use strict';
  window.commandQueue = window.commandQueue || [];
  window.__ZEF = window.__ZEF || {};
  var ready = false;

  // The globe draws on request; whatever a script changed gets its frame.
  function runOne(script) {
    try {
      (0, eval)(script);
      if (window.__ZEF.redraw) window.__ZEF.redraw();
    } catch (e) {
      console.error('[Queue] script failed: ' + (e && e.message ? e.message : e));
      if (window.qtObject && window.qtObject.onJsError) {
        window.qtObject.onJsError('[Queue] ' + String(e && e.stack ? e.stack : e));
      }
    }
  }

  window.executeOrQueue = function (script) {
    if (typeof script !== 'string') return;
    if (ready) runOne(script);
    else window.commandQueue.push(script);
  };

  // Called once the viewer exists and the bridge is reachable.
  window.__ZEF.flushQueue = function () {
    ready = true;
    while (window.commandQueue.length) runOne(window.commandQueue.shift());
  };
  window.__ZEF.isReady = function () { return ready; };
})();
