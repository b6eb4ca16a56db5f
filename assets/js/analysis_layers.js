// Detection results on the globe, and the information card closed for the
// window. Points come as one list of DetectionPointRecords (the whole kept set,
// up to 50,000) on a full redraw, or as a finished analysis's batch added to
// them, so they are point primitives (billboards in APP-6D mode)
// rather than entities; a point
// that air defence covers (`intercepted_by`) also gets a crosshair mark entity.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;

  var points = viewer.scene.primitives.add(new C.PointPrimitiveCollection());
  // In APP-6D mode each point is its symbol instead: one shared image per identity.
  var symbols = viewer.scene.primitives.add(new C.BillboardCollection());
  var marks = Z.source('detectionMarks');
  ZEF.detectionLayer = { points: points, symbols: symbols, marks: marks };

  var colors = {};
  function colorOf(text, fallback) {
    var key = Z.text(text);
    if (!(key in colors)) {
      var c = null;
      try { c = C.Color.fromCssColorString(key); } catch (e) { c = null; }
      colors[key] = c || null;
    }
    return colors[key] || fallback;
  }

  var crosshair = null;
  function crosshairImage() {
    if (crosshair) return crosshair;
    var cv = document.createElement('canvas');
    cv.width = 28; cv.height = 28;
    var g = cv.getContext('2d');
    g.strokeStyle = '#ffffff'; g.lineWidth = 4;
    g.beginPath(); g.arc(14, 14, 10, 0, 2 * Math.PI); g.stroke();
    g.strokeStyle = '#d0021b'; g.lineWidth = 2;
    g.beginPath(); g.arc(14, 14, 10, 0, 2 * Math.PI);
    g.moveTo(14, 0); g.lineTo(14, 8); g.moveTo(14, 20); g.lineTo(14, 28);
    g.moveTo(0, 14); g.lineTo(8, 14); g.moveTo(20, 14); g.lineTo(28, 14);
    g.stroke();
    crosshair = cv.toDataURL();
    return crosshair;
  }

  // A detection's symbol in its own identity code, if it carries one.
  function symbolOf(d) {
    var code = ZEF.APP6.cizimKodu(null, d.teshis);
    return ZEF.APP6.simge('detection', code ? ZEF.APP6.gorunumKod(code) : null, null);
  }

  function interceptors(d) {
    return (Array.isArray(d.intercepted_by) ? d.intercepted_by : []).filter(function (x) {
      return x && typeof x === 'object';
    });
  }

  // Draws list[start..] after what is already drawn; indices stay those of the
  // whole list, so a clicked point finds its record in Z.lastDetections.
  function drawFrom(list, start) {
    // One change event for the whole batch, not one per mark.
    marks.entities.suspendEvents();
    var n = 0;
    try {
      for (var i = start; i < list.length; i++) {
        var d = list[i];
        if (!d || typeof d !== 'object') continue;
        var lat = Z.num(d.lat, NaN), lon = Z.num(d.lon, NaN);
        if (!isFinite(lat) || !isFinite(lon)) continue;
        var at = Z.drawable.position('detection', { name: Z.text(d.route_name || 'Tespit') + ' #' + (i + 1) },
          lat, lon, Z.num(d.alt, 0), 'detection point');
        if (!at) continue;
        var hits = interceptors(d);
        var color = colorOf(d.color, d.detected === false ? C.Color.RED : C.Color.LIME);
        var img = Z.app6 ? symbolOf(d) : null;
        if (img) {
          // A point the radars missed stays faint, as its red point does in the application's look.
          symbols.add({ position: at, image: img, color: C.Color.WHITE.withAlpha(d.detected === false ? 0.45 : 1),
            scale: 0.8, id: { zefKind: 'detection', index: i } });
        } else {
          points.add({ position: at, color: color, pixelSize: hits.length ? 8 : 6,
            outlineColor: hits.length ? C.Color.WHITE : C.Color.BLACK, outlineWidth: hits.length ? 2 : 1,
            id: { zefKind: 'detection', index: i } });
        }
        n += 1;
        if (!hits.length) continue;
        var names = hits.map(function (h) { return Z.text(h.name); }).join(', ');
        var mark = marks.entities.add({ id: 'detection_intercepted_' + i, position: at,
          billboard: { image: crosshairImage(), disableDepthTestDistance: Z.nearDepth() } });
        mark.zefKind = 'detection';
        mark.zefRecord = { name: Z.text(d.route_name || 'Tespit'), lat: lat, lon: lon, alt: d.alt,
          note: 'Önleme: ' + names };
      }
    } finally {
      marks.entities.resumeEvents();
    }
    Z.redraw();
    return n;
  }

  // Redraws every detection point from `list`; returns the number of points drawn.
  Z.api.visualizeDetections = function (list) {
    Z.lastDetections = Array.isArray(list) ? list : null;
    drawnApp6 = Z.app6;
    points.removeAll();
    symbols.removeAll();
    marks.entities.suspendEvents();
    marks.entities.removeAll();
    marks.entities.resumeEvents();
    return drawFrom(Z.lastDetections || [], 0);
  };

  // A finished analysis's points, added after the `base` points already drawn;
  // returns the number of points drawn from the batch.
  Z.api.addDetections = function (batch, base) {
    if (!Array.isArray(batch)) return 0;
    var kept = Z.lastDetections || [];
    if (kept.length !== base) console.warn('[Detections] page holds ' + kept.length + ' points, the window ' + base);
    if (!Z.lastDetections) {
      Z.lastDetections = kept;
      drawnApp6 = Z.app6;
    }
    var start = kept.length;
    for (var i = 0; i < batch.length; i++) kept.push(batch[i]);
    // Drawn in another symbology than the kept ones: all again, in the current one.
    if (drawnApp6 !== Z.app6) return window.visualizeDetections(kept);
    return drawFrom(kept, start);
  };

  // A symbology switch draws the kept points again; a unit switch leaves them.
  var drawnApp6 = false;
  var restyleScene = Z.restyle;
  Z.restyle = function () {
    if (restyleScene) restyleScene();
    if (Z.lastDetections && drawnApp6 !== Z.app6) window.visualizeDetections(Z.lastDetections);
  };
  Z.redrawLabels = Z.restyle;

  Z.api.hideCustomInfoCard = function () {
    Z.hideCard();
    return true;
  };
});
