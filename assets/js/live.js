// Live pictures: ASTERIX tracks, their filter, fly-to and route preview.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';

  function layer(name, prefix, color, altKey) {
    var ds = Z.source(name);
    var st = { ds: ds, filter: null };
    st.update = function (list) {
      ds.entities.removeAll();
      (list || []).forEach(function (r) {
        var id = Z.text(r.id);
        var e = ds.entities.add({
          id: prefix + id,
          position: C.Cartesian3.fromDegrees(Z.num(r.lon), Z.num(r.lat), Z.num(r[altKey], 0)),
          point: { pixelSize: 7, color: color, outlineColor: C.Color.BLACK, outlineWidth: 1 },
          label: {
            text: Z.text(r.callsign || r.name || id), font: '11px sans-serif', pixelOffset: new C.Cartesian2(0, -14),
            fillColor: color, showBackground: true, backgroundColor: C.Color.BLACK.withAlpha(0.5)
          }
        });
        e.zefKind = name; e.zefId = id; e.zefRecord = r;
      });
      st.apply();
      return ds.entities.values.length;
    };
    st.apply = function () {
      ds.entities.values.forEach(function (e) {
        e.show = !st.filter || st.filter.has(e.zefId);
      });
      viewer.scene.requestRender();
    };
    st.setFilter = function (ids) {
      st.filter = ids ? new Set(ids.map(Z.text)) : null;
      st.apply();
      return st.filter ? st.filter.size : -1;
    };
    st.flyTo = function (id, extra) { return Z.flyOnto(ds, prefix + Z.text(id), extra); };
    return st;
  }

  Z.asterix = layer('asterix', 'asterix_', C.Color.YELLOW, 'alt_m');

  Z.api.updateAsterixTargets = function (list) { return Z.asterix.update(list); };

  // A filter arrives as the JSON text of an id array, or null for all.
  Z.api.filterAsterixTargets = function (text) { return Z.asterix.setFilter(text === null ? null : Z.parseList(text) || []); };

  Z.api.flyToAsterixTarget = function (id) { return Z.asterix.flyTo(id, 8000); };

  // The flight form's waypoints (alt_m in metres; a blank altitude lies on the ground).
  Z.asterixPreview = null;
  Z.api.showAsterixRoutePreview = function (points) {
    window.clearAsterixRoutePreview();
    if (!Array.isArray(points) || points.length < 2) return false;
    Z.asterixPreview = viewer.entities.add({
      polyline: { positions: points.map(function (p) { return C.Cartesian3.fromDegrees(Z.num(p.lon), Z.num(p.lat), Z.num(p.alt_m != null ? p.alt_m : p.alt, 0)); }),
        width: 2, material: new C.PolylineDashMaterialProperty({ color: C.Color.YELLOW }) }
    });
    Z.redraw();
    return true;
  };
  Z.api.clearAsterixRoutePreview = function () {
    if (Z.asterixPreview) viewer.entities.remove(Z.asterixPreview);
    Z.asterixPreview = null;
    Z.redraw();
    return true;
  };
});
