// The highlighted route: setting ZEF.selectedRouteId restyles the routes of
// the last scene in place (ids compared as text); null highlights none.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var ZEF = window.ZEF;
  if (!Z || !ZEF) return;
  var current = null;

  function restyle(id) {
    var scene = Z.lastScene;
    if (!scene || !Array.isArray(scene[1]) || typeof window.visualizeScene !== 'function') return;
    var changed = false;
    scene[1].forEach(function (pts) {
      if (!Array.isArray(pts) || !pts.length || !pts[0] || !('routeId' in pts[0])) return;
      var rid = pts[0].routeId;
      var on = id !== null && rid !== null && rid !== undefined && String(rid) === id;
      pts.forEach(function (p) {
        if (p && p.isSelected !== on) { p.isSelected = on; changed = true; }
      });
    });
    if (changed) window.visualizeScene.apply(null, scene);
  }

  Object.defineProperty(ZEF, 'selectedRouteId', {
    configurable: true,
    enumerable: true,
    get: function () { return current; },
    set: function (v) {
      current = v === null || v === undefined ? null : String(v);
      restyle(current);
    }
  });
})();
