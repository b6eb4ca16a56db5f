// Air-defence systems on the globe: each ticked system with its symbol, its
// name and its engagement zone (the upper half of an ellipsoid over the site,
// radii range, range, maximum altitude) with the zone's ring on the ground.
// Every list replaces the previous drawing; a double click asks to edit.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';

  var ds = new C.CustomDataSource('defense');
  viewer.dataSources.add(ds);

  var ZEF = window.ZEF;
  // Without an identity a system is our own: the friend's blue.
  var AUTO = C.Color.fromCssColorString('#1e90ff');
  function paintZone(e, look) {
    var c = look ? look.renkC : AUTO;
    if (e.ellipsoid) { e.ellipsoid.material = c.withAlpha(0.18); e.ellipsoid.outlineColor = c.withAlpha(0.45); }
    if (e.polyline) e.polyline.material = c.withAlpha(0.9);
  }

  var D = Z.drawable;

  function drawOne(s) {
    var at = D.position('defense', s, s.lat, s.lon, s.alt, 'system');
    if (!at) return 0;
    var lat = D.read(s.lat), lon = D.wrapLon(D.read(s.lon));
    var alt = D.height('defense', s, s.alt);
    var rangeM = D.radius('defense', s, s.range_km, 'engagement zone', 1000) || 0;
    var ring = rangeM > 0 ? D.ring('defense', s, lat, lon, rangeM, 'engagement zone') : null;
    if (!ring) rangeM = 0;
    // The dome's top is a height over the site like any other.
    var topM = D.extrusion('defense', s, alt, Math.max(Z.num(s.max_alt, 0), 0) || undefined, 'engagement dome');
    if (topM === null) {
      topM = 0;
    }
    var look = ZEF.APP6.gorunum(ZEF.APP6.anahtar(s.teshis_kaynak) || '');
    var colour = look ? look.renkC : AUTO;
    var tags = { zefKind: 'defense', zefIndex: Z.num(s.index, -1), zefRecord: s };
    var site = ds.entities.add({
      id: Z.text(s.id),
      name: Z.text(s.name),
      position: at,
      label: {
        text: D.label(s.name), font: '13px sans-serif', fillColor: C.Color.WHITE,
        outlineColor: C.Color.BLACK, outlineWidth: 2, style: C.LabelStyle.FILL_AND_OUTLINE,
        pixelOffset: new C.Cartesian2(0, Z.app6 ? -28 : -18),
        disableDepthTestDistance: Z.nearDepth()
      }
    });
    if (Z.app6) {
      site.billboard = { image: ZEF.APP6.simge('defense', null, null) || ZEF.APP6.nokta('#1e90ff'), verticalOrigin: C.VerticalOrigin.CENTER,
        disableDepthTestDistance: Z.nearDepth() };
    } else {
      site.point = { pixelSize: 12, color: colour, outlineColor: C.Color.WHITE, outlineWidth: 2,
        disableDepthTestDistance: Z.nearDepth() };
    }
    Object.assign(site, tags);
    var auto = { renk: AUTO, etiket: D.label(s.name), tur: 'defense' };
    ZEF.APP6.bagla(site, s.teshis_kaynak || null, function (e, l) { ZEF.APP6.boya(e, l, auto); }, s.teshis);
    if (rangeM > 0) {
      // Zones are drawn over the site, not at sea level: with terrain on, a
      // base at height 0 would sit under the ground. They never take clicks
      // (the pickers skip zefZone), so what lies inside one stays clickable.
      var zoneTags = { zefKind: 'defense', zefZone: true, zefIndex: tags.zefIndex, zefRecord: s };
      if (topM > 0) {
        var dome = ds.entities.add({
          id: Z.text(s.id) + '_zone',
          position: at,
          ellipsoid: {
            radii: new C.Cartesian3(rangeM, rangeM, topM),
            maximumCone: C.Math.PI_OVER_TWO,
            material: colour.withAlpha(0.18),
            outline: true,
            outlineColor: colour.withAlpha(0.45),
            slicePartitions: 24,
            stackPartitions: 12
          }
        });
        Object.assign(dome, zoneTags);
        ZEF.APP6.bagla(dome, s.teshis_kaynak || null, paintZone, s.teshis);
      }
      // The ring follows the ground: a flat ellipse outline cannot be clamped.
      var ring = ds.entities.add({
        id: Z.text(s.id) + '_ring',
        polyline: {
          positions: ring, width: 2, clampToGround: true,
          material: colour.withAlpha(0.9)
        }
      });
      Object.assign(ring, zoneTags);
      ZEF.APP6.bagla(ring, s.teshis_kaynak || null, paintZone, s.teshis);
    }
    return 1;
  }

  var last = [];
  Z.api.updateDefenseSystems = function (list) {
    last = Array.isArray(list) ? list : [];
    // Taken off before the batch: within one, an entity removed and another
    // added with its id leave the displays drawing the old one (a moved
    // system stayed where it was).
    ds.entities.removeAll();
    ds.entities.suspendEvents();
    var drawn = 0;
    Z.passBegin(['defense']);
    try {
      (Array.isArray(list) ? list : []).forEach(function (s) {
        if (!s || typeof s !== 'object') return;
        try {
          drawn += drawOne(s);
        } catch (e) {
          Z.skipped('defense', s, 'system', String(e && e.message ? e.message : e));
        }
      });
      D.dropLeftOut(ds);
    } finally {
      Z.passEnd();
      ds.entities.resumeEvents();
    }
    Z.redraw();
    return drawn;
  };

  // A symbology switch draws the last list again, with the other scene layers.
  var restyleScene = Z.restyle;
  Z.restyle = function () {
    if (restyleScene) restyleScene();
    window.updateDefenseSystems(last);
  };
  Z.redrawLabels = Z.restyle;

  // What the page shows now (tests and the assistant's look-ups).
  Z.api.ZEF_Defense = {
    count: function () {
      return ds.entities.values.filter(function (e) { return !!e.point || !!e.billboard; }).length;
    },
    ids: function () {
      return ds.entities.values.filter(function (e) { return !!e.point || !!e.billboard; })
        .map(function (e) { return e.id; });
    },
    zones: function () {
      return ds.entities.values.filter(function (e) { return !!e.ellipsoid; }).length;
    }
  };

  // A double click on a site edits it.
  Z.onGesture('doubleClick', 'defense', Z.PRIORITY.DEFENSE, function (ctx) {
    var e = ctx.entity();
    if (!e || e.zefZone || e.zefKind !== 'defense' || !(e.zefIndex >= 0)) return false;
    Z.send('editDefense', { command: 'edit_defense', index: e.zefIndex });
    return true;
  });
});
