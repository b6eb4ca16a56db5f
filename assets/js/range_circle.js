// The range circle of a ballistic launch point: one circle on the ground with
// its centre marked; a new circle replaces the old one.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;

  var shown = [];
  function clear() {
    shown.forEach(function (e) { viewer.entities.remove(e); });
    var had = shown.length > 0;
    shown = [];
    ZEF.rangeCircle = null;
    return had;
  }

  Z.api.showRangeCircle = function (lat, lon, maxRangeKm) {
    var D = Z.drawable;
    var la = Z.num(lat, NaN), lo = Z.num(lon, NaN), km = Z.num(maxRangeKm, NaN);
    clear();
    var who = { name: 'launch point ' + Z.text(lat) + ', ' + Z.text(lon) };
    var centre = D.position('launcher', who, lat, lon, 0, 'range circle');
    var metres = centre && isFinite(km) ? D.radius('launcher', who, km, 'range circle', 1000) : null;
    var ring = metres ? D.ring('launcher', who, la, lo, metres, 'range circle') : null;
    if (!ring) {
      Z.redraw();
      return false;
    }
    lo = D.wrapLon(lo);
    shown.push(viewer.entities.add({
      id: 'rangeCircle',
      position: centre,
      // On the ground, fill and edge: at 0 m both would lie under the terrain
      // (and an ellipse's outline cannot follow it, so the edge is a polyline).
      ellipse: {
        semiMajorAxis: metres,
        semiMinorAxis: metres,
        material: C.Color.ORANGE.withAlpha(0.15)
      },
      polyline: { positions: ring, width: 2, clampToGround: true, material: C.Color.ORANGE }
    }));
    shown.push(viewer.entities.add({
      id: 'rangeCircleCentre',
      position: centre,
      point: { pixelSize: 8, color: C.Color.ORANGE, outlineColor: C.Color.BLACK, outlineWidth: 1 },
      label: {
        text: km.toFixed(1) + ' km',
        font: '13px sans-serif',
        fillColor: C.Color.WHITE,
        outlineColor: C.Color.BLACK,
        outlineWidth: 2,
        style: C.LabelStyle.FILL_AND_OUTLINE,
        pixelOffset: new C.Cartesian2(0, -18)
      }
    }));
    ZEF.rangeCircle = { lat: la, lon: lo, km: km };
    Z.redraw();
    return true;
  };

  Z.api.clearRangeCircle = function () {
    var had = clear();
    Z.redraw();
    return had;
  };
});
