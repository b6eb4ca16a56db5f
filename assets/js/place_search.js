// The search dock's settlement marker and road route: one found settlement
// (its name and type, the camera over it) and one route between two ends (the
// road line on the ground, or a dashed straight line without a road; the ends
// named; the distance label half way). Each call replaces its own previous
// drawing; names go in as label text.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;

  var marker = null;
  var route = [];

  function finite(v) { return typeof v === 'number' && isFinite(v); }

  // Above its point for a negative offset, below it for a positive one.
  function label(text, colour, offsetY) {
    return {
      text: text,
      font: 'bold 13px sans-serif',
      fillColor: colour,
      outlineColor: C.Color.BLACK,
      outlineWidth: 3,
      style: C.LabelStyle.FILL_AND_OUTLINE,
      verticalOrigin: offsetY > 0 ? C.VerticalOrigin.TOP : C.VerticalOrigin.BOTTOM,
      pixelOffset: new C.Cartesian2(0, offsetY),
      heightReference: C.HeightReference.CLAMP_TO_GROUND,
      disableDepthTestDistance: Z.nearDepth()
    };
  }

  function clearMarker() {
    var had = !!marker;
    if (marker) viewer.entities.remove(marker);
    marker = null;
    return had;
  }

  function clearRoute() {
    var had = route.length > 0;
    route.forEach(function (e) { viewer.entities.remove(e); });
    route = [];
    return had;
  }

  // [lon, lat] pairs of a route geometry: a GeoJSON LineString or
  // MultiLineString, a Feature holding one, or a bare list of pairs.
  function pairs(g) {
    if (!g || typeof g !== 'object') return [];
    if (g.type === 'Feature') return pairs(g.geometry);
    var list = null;
    if (Array.isArray(g)) list = g;
    else if (g.type === 'LineString' && Array.isArray(g.coordinates)) list = g.coordinates;
    else if (g.type === 'MultiLineString' && Array.isArray(g.coordinates)) {
      list = [];
      g.coordinates.forEach(function (part) { if (Array.isArray(part)) list = list.concat(part); });
    }
    var out = [];
    (list || []).forEach(function (p) {
      if (Array.isArray(p) && finite(p[0]) && finite(p[1]) && Math.abs(p[1]) <= 90) out.push(p[0], p[1]);
    });
    return out;
  }

  function end(p, colour) {
    if (!p || !finite(p.lat) || !finite(p.lon)) return null;
    var e = viewer.entities.add({
      position: C.Cartesian3.fromDegrees(p.lon, p.lat),
      point: { pixelSize: 10, color: colour, outlineColor: C.Color.WHITE, outlineWidth: 2,
               heightReference: C.HeightReference.CLAMP_TO_GROUND,
               disableDepthTestDistance: Z.nearDepth() },
      label: label(Z.text(p.ad), C.Color.WHITE, -14)
    });
    route.push(e);
    return [p.lon, p.lat];
  }

  Z.api.yerAramaGit = function (rec) {
    clearMarker();
    if (!rec || !finite(rec.lat) || !finite(rec.lon)) { Z.redraw(); return false; }
    var name = Z.text(rec.ad), kind = Z.text(rec.tur_ad) || Z.text(rec.tur);
    marker = viewer.entities.add({
      id: 'yerArama',
      position: C.Cartesian3.fromDegrees(rec.lon, rec.lat),
      point: { pixelSize: 12, color: C.Color.GOLD, outlineColor: C.Color.BLACK, outlineWidth: 2,
               heightReference: C.HeightReference.CLAMP_TO_GROUND,
               disableDepthTestDistance: Z.nearDepth() },
      // Below the point: a route end drawn at the same place names it above.
      label: label(kind ? name + ' (' + kind + ')' : name, C.Color.GOLD, 16)
    });
    viewer.camera.flyTo({ destination: C.Cartesian3.fromDegrees(rec.lon, rec.lat, 25000), duration: 1.5 });
    ZEF.yerArama = { lat: rec.lat, lon: rec.lon, text: marker.label.text.getValue() };
    Z.redraw();
    return true;
  };

  Z.api.yerAramaTemizle = function () {
    var had = clearMarker();
    ZEF.yerArama = null;
    Z.redraw();
    return had;
  };

  Z.api.rotaCiz = function (obj) {
    clearRoute();
    ZEF.rota = null;
    if (!obj || typeof obj !== 'object') { Z.redraw(); return false; }
    var a = end(obj.a, C.Color.LIME), b = end(obj.b, C.Color.RED);
    var flat = obj.karayolu === true ? pairs(obj.geometri) : [];
    var road = flat.length >= 4;
    if (!road && a && b) flat = [a[0], a[1], b[0], b[1]];
    if (flat.length >= 4) {
      route.push(viewer.entities.add({
        id: 'rotaCizgi',
        polyline: road ? {
          positions: C.Cartesian3.fromDegreesArray(flat), width: 4, clampToGround: true,
          material: C.Color.DODGERBLUE
        } : {
          positions: C.Cartesian3.fromDegreesArray(flat), width: 3, clampToGround: true,
          material: new C.PolylineDashMaterialProperty({ color: C.Color.ORANGE, dashLength: 16 })
        }
      }));
      var mid = Math.floor(flat.length / 4) * 2;
      route.push(viewer.entities.add({
        id: 'rotaEtiket',
        position: C.Cartesian3.fromDegrees(flat[mid], flat[mid + 1]),
        label: label(Z.text(obj.etiket), C.Color.YELLOW, -8)
      }));
      var rect = C.Rectangle.fromCartographicArray(
        flat.reduce(function (acc, v, i) {
          if (i % 2 === 0) acc.push(C.Cartographic.fromDegrees(v, flat[i + 1]));
          return acc;
        }, []));
      // A margin round the route, so that both ends and their names are in view.
      var pad = Math.max(rect.east - rect.west, rect.north - rect.south) * 0.2;
      if (pad > 1e-9) {
        rect = new C.Rectangle(rect.west - pad, Math.max(rect.south - pad, -C.Math.PI_OVER_TWO),
                               rect.east + pad, Math.min(rect.north + pad, C.Math.PI_OVER_TWO));
        viewer.camera.flyTo({ destination: rect, duration: 1.5 });
      }
    }
    ZEF.rota = { karayolu: road, points: flat.length / 2, etiket: Z.text(obj.etiket), ends: (a ? 1 : 0) + (b ? 1 : 0) };
    Z.redraw();
    return true;
  };

  Z.api.rotaTemizle = function () {
    var had = clearRoute();
    ZEF.rota = null;
    Z.redraw();
    return had;
  };
});
