// Live pictures: AIS vessels, ASTERIX tracks, web-feed flights, satellites;
// their filters, fly-to, the satellite card and orbit path.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var viewer = Z.viewer;
  if (!viewer) return;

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

  Z.ais = layer('ais', 'ais_', C.Color.AQUA, 'alt');
  Z.asterix = layer('asterix', 'asterix_', C.Color.YELLOW, 'alt_m');
  Z.fr24 = layer('fr24', 'fr24_', C.Color.WHITE, 'alt_m');
  Z.sat = layer('satellites', 'sat_', C.Color.VIOLET, 'alt_m');

  window.updateAISVessels = function (list) { return Z.ais.update(list); };
  window.updateAsterixTargets = function (list) { return Z.asterix.update(list); };
  window.updateFR24Flights = function (list) { return Z.fr24.update(list); };
  window.updateSatellites = function (list) { return Z.sat.update(list); };

  // A filter arrives as the JSON text of an id array, or null for all.
  window.filterAISVessels = function (text) { return Z.ais.setFilter(text === null ? null : Z.parseList(text) || []); };
  window.filterAsterixTargets = function (text) { return Z.asterix.setFilter(text === null ? null : Z.parseList(text) || []); };
  window.filterFR24Flights = function (text) { return Z.fr24.setFilter(text === null ? null : Z.parseList(text) || []); };
  window.filterSatellitesOnMap = function (text) { return Z.sat.setFilter(text === null ? null : Z.parseList(text) || []); };

  // Satellites: fly to one, mark one, its card, its orbit path.
  window.flyToSatellite = function (norad, lat, lon, altKm) {
    var h = Math.max(Z.num(altKm, 500) * 1000 * 2.5, 1500000);
    viewer.camera.flyTo({ destination: C.Cartesian3.fromDegrees(Z.num(lon), Z.num(lat), h),
      orientation: { heading: 0, pitch: C.Math.toRadians(-90), roll: 0 }, duration: 1.5 });
    return true;
  };
  Z.highlighted = null;
  window.highlightSatellite = function (norad) {
    if (Z.highlighted && Z.highlighted.point) {
      Z.highlighted.point.pixelSize = 7; Z.highlighted.point.color = C.Color.VIOLET;
    }
    var e = Z.sat.ds.entities.getById('sat_' + Z.text(norad));
    Z.highlighted = e || null;
    if (e && e.point) { e.point.pixelSize = 12; e.point.color = C.Color.YELLOW; }
    Z.redraw();
    return !!e;
  };
  window.showSatelliteInfoCard = function (norad) {
    var e = Z.sat.ds.entities.getById('sat_' + Z.text(norad));
    var r = (e && e.zefRecord) || { id: norad };
    var rows = [['NORAD', norad]];
    ['name', 'orbit_class', 'lat', 'lon', 'alt_m', 'alt_km'].forEach(function (k) {
      if (r[k] !== undefined && r[k] !== null && r[k] !== '') rows.push([k, r[k]]);
    });
    Z.showCard(r.name || ('NORAD ' + Z.text(norad)), rows, 'sat_' + Z.text(norad), []);
    return !!e;
  };
  // The path as JSON text: {norad_id, name, orbit_class, period_min, points: [{lat, lon, alt (km)}]}.
  Z.orbit = null;
  window.showSatelliteOrbit = function (text) {
    var path;
    try { path = typeof text === 'string' ? JSON.parse(text) : text; } catch (e) { return false; }
    if (Z.orbit) { viewer.entities.remove(Z.orbit); Z.orbit = null; }
    var pts = path && Array.isArray(path.points) ? path.points : [];
    if (pts.length < 2) { Z.redraw(); return false; }
    Z.orbit = viewer.entities.add({ id: 'sat_orbit_' + Z.text(path.norad_id),
      polyline: { positions: pts.map(function (p) { return C.Cartesian3.fromDegrees(Z.num(p.lon), Z.num(p.lat), Z.num(p.alt) * 1000); }),
        width: 2, material: C.Color.VIOLET.withAlpha(0.8) } });
    Z.redraw();
    return true;
  };

  window.flyToAISVessel = function (id) { return Z.ais.flyTo(id, 4000); };
  window.flyToAsterixTarget = function (id) { return Z.asterix.flyTo(id, 8000); };

  // The flight form's waypoints (alt_m in metres; a blank altitude lies on the ground).
  Z.asterixPreview = null;
  window.showAsterixRoutePreview = function (points) {
    window.clearAsterixRoutePreview();
    if (!Array.isArray(points) || points.length < 2) return false;
    Z.asterixPreview = viewer.entities.add({
      polyline: { positions: points.map(function (p) { return C.Cartesian3.fromDegrees(Z.num(p.lon), Z.num(p.lat), Z.num(p.alt_m != null ? p.alt_m : p.alt, 0)); }),
        width: 2, material: new C.PolylineDashMaterialProperty({ color: C.Color.YELLOW }) }
    });
    Z.redraw();
    return true;
  };
  window.clearAsterixRoutePreview = function () {
    if (Z.asterixPreview) viewer.entities.remove(Z.asterixPreview);
    Z.asterixPreview = null;
    Z.redraw();
    return true;
  };
})();
