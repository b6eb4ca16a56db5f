// Mouse gestures on the globe, turned into bridge calls.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var viewer = Z.viewer;
  if (!viewer) return;

  function pickPoint(screen) {
    var scene = viewer.scene;
    var cart = null;
    if (scene.pickPositionSupported) {
      try { cart = scene.pickPosition(screen); } catch (e) { cart = null; }
    }
    if (!C.defined(cart)) cart = viewer.camera.pickEllipsoid(screen, scene.globe.ellipsoid);
    if (!C.defined(cart)) return null;
    var c = C.Cartographic.fromCartesian(cart);
    var h = scene.globe.getHeight(c);
    return { lat: C.Math.toDegrees(c.latitude), lon: C.Math.toDegrees(c.longitude), alt: centimetres(isFinite(h) ? h : Math.max(0, c.height)) };
  }
  Z.pickPoint = pickPoint;

  // Heights go to the window's boxes to the centimetre: the terrain's own
  // step is 20 cm, and the ellipsoid's float noise is no reading.
  function centimetres(h) { return Math.round(h * 100) / 100; }

  // The terrain's height under a picked point from its most detailed tile (the
  // raster's own), not from the tile the view happens to show. The point as it
  // was when the terrain has no such tiles or does not answer in time.
  var PRECISE_WAIT_MS = 2000;
  function preciseHeight(p) {
    var tp = viewer.terrainProvider;
    if (!p || !tp || !tp.availability) return Promise.resolve(p);
    var c = C.Cartographic.fromDegrees(p.lon, p.lat);
    var late = new Promise(function (resolve) { window.setTimeout(function () { resolve(null); }, PRECISE_WAIT_MS); });
    var sampled = C.sampleTerrainMostDetailed(tp, [c]).then(function (r) { return r && r[0]; });
    return Promise.race([sampled, late]).then(function (s) {
      if (s && isFinite(s.height)) p.alt = centimetres(s.height);
      return p;
    }).catch(function (e) {
      console.error('[Interaction] terrain height: ' + e);
      return p;
    });
  }
  Z.preciseHeight = preciseHeight;

  // Where the cursor meets the ellipsoid: enough for the rubber band, and far
  // cheaper on every mouse move than reading the depth buffer.
  function groundPoint(screen) {
    var cart = viewer.camera.pickEllipsoid(screen, viewer.scene.globe.ellipsoid);
    if (!C.defined(cart)) return null;
    var c = C.Cartographic.fromCartesian(cart);
    return { lat: C.Math.toDegrees(c.latitude), lon: C.Math.toDegrees(c.longitude) };
  }
  Z.groundPoint = groundPoint;

  // The topmost thing under the cursor that takes clicks: engagement zones
  // (zefZone) cover whole regions and are looked through.
  function pickTop(screen) {
    var hits = viewer.scene.drillPick(screen, 16);
    for (var i = 0; i < hits.length; i++) {
      var h = hits[i];
      if (h && h.id && h.id.zefZone) continue;
      return h;
    }
    return undefined;
  }
  Z.pickTop = pickTop;

  function pickEntity(screen) {
    var picked = pickTop(screen);
    return picked && picked.id instanceof C.Entity ? picked.id : null;
  }

  function cardFor(e) {
    var r = e.zefRecord || {};
    var rows = [];
    ['name', 'callsign', 'lat', 'lon', 'alt', 'alt_m', 'range_km', 'note'].forEach(function (k) {
      if (r[k] !== undefined && r[k] !== null && r[k] !== '') rows.push([k, r[k]]);
    });
    var actions = [];
    var id = Z.text(e.zefFeatureId || e.id);
    if (/^(shape_|obstacle_|place_)/.test(id)) {
      actions.push({ label: 'Düzenle', run: function () { Z.send('onShapeOrObstacleEdit', { id: id }); } });
    }
    if (e.zefKind === 'shape') {
      var ring = r.points || r.ring || [];
      actions.push({ label: 'Görüntü İste', run: function () {
        Z.send('onImageryOrder', { koseler: ring, id: Z.text(r.id), ad: Z.text(r.name) });
      } });
    }
    if (e.zefKind === 'radar') actions.push({ label: 'Analizi Sil', run: function () { Z.send('onAnalizSil', { tur: 'radar', idx: e.zefIndex }); } });
    if (e.zefKind === 'launcher') actions.push({ label: 'Analizi Sil', run: function () { Z.send('onAnalizSil', { tur: 'launcher', lpIdx: e.zefIndex }); } });
    if (e.zefKind === 'route') actions.push({ label: 'Analizi Sil', run: function () { Z.send('onAnalizSil', { tur: 'route', routeId: r.id }); } });
    if (e.zefKind === 'radar' && r.rcs_name) actions.push({ label: 'RCS', run: function () { Z.send('showRCSProfile', { rcs_name: r.rcs_name }); } });
    if (e.zefKind === 'place') {
      (Array.isArray(r.files) ? r.files : []).forEach(function (f) {
        actions.push({ label: '📎 ' + Z.text(f.name), run: function () {
          Z.call('onOpenPinFile', Z.text(f.server_id || f.id), Z.text(f.name), Z.text(f.type));
        } });
      });
    }
    // A web-feed aircraft has its own card with the live-analysis switch; its handler
    // runs first, and this one must not cover it.
    if (e.zefKind !== 'fr24') Z.showCard(r.name || r.callsign || e.id, rows, e.id, actions);
    var sel = { id: e.id, type: e.zefKind || '', name: Z.text(r.name || r.callsign || ''), lat: r.lat, lon: r.lon, alt_m: r.alt_m !== undefined ? r.alt_m : r.alt };
    Z.send('onAgentSelection', sel);
  }

  Z.cardFor = cardFor;

  var handler = new C.ScreenSpaceEventHandler(viewer.scene.canvas);
  Z.handler = handler;

  handler.setInputAction(function (ev) {
    var p;
    if (window.ZEF_Draw.isActive()) {
      p = pickPoint(ev.position);
      if (p) window.ZEF_Draw.addPoint(p);
      return;
    }
    if (window.ZEF_Measure.isActive()) {
      p = pickPoint(ev.position);
      if (p) window.ZEF_Measure.addPoint(p);
      return;
    }
    var picked = pickTop(ev.position);
    var e = picked && picked.id instanceof C.Entity ? picked.id : null;
    // Detection points are primitives: a click on one is no click on empty map.
    if (!e && picked && picked.id && picked.id.zefKind === 'detection') return;
    if (!e) {
      Z.hideCard();
      Z.call('onAgentSelectionCleared');
      // A click on empty map drops the pending drawn shape.
      if (Z.pendingShapeId) Z.call('on_draw_discarded', JSON.stringify({ id: Z.pendingShapeId }));
      return;
    }
    if (e.zefKind === 'place') Z.send('onPlaceClicked', { placeId: Z.text(e.zefRecord && e.zefRecord.id) });
    else if (e.zefKind === 'route') Z.send('routeClickedReceived', { route_id: e.zefRecord && e.zefRecord.id });
    cardFor(e);
  }, C.ScreenSpaceEventType.LEFT_CLICK);

  handler.setInputAction(function (ev) {
    var e = pickEntity(ev.position);
    if (!e) return;
    var cmd = null;
    if (e.zefKind === 'radar') cmd = { command: 'edit_radar', index: e.zefIndex };
    else if (e.zefKind === 'waypoint') cmd = { command: 'edit_waypoint', index: e.zefIndex, route_index: e.zefRoute };
    else if (e.zefKind === 'route') cmd = { command: 'edit_route', route_id: e.zefRecord && e.zefRecord.id };
    else if (e.zefKind === 'launcher') cmd = { command: 'edit_ballistics', index: e.zefIndex };
    if (!cmd) return;
    var slot = { edit_radar: 'editRadar', edit_waypoint: 'editWaypoint', edit_route: 'editRoute', edit_ballistics: 'editBallistics' }[cmd.command];
    Z.send(slot, cmd);
  }, C.ScreenSpaceEventType.LEFT_DOUBLE_CLICK);

  handler.setInputAction(function (ev) {
    if (window.ZEF_Draw.isActive()) { window.ZEF_Draw.finish(); return; }
    var e = pickEntity(ev.position);
    var fid = e ? Z.text(e.zefFeatureId || e.id) : '';
    var feature = /^(shape_|obstacle_|place_)/.test(fid);
    var p = feature ? null : pickPoint(ev.position);
    // An object with an identity key gets the identity menu; a feature's own
    // window menu, or else the map menu of that point, is its first entry.
    if (e && e.zefTeshisKey && window.ZEF.Teshis && window.ZEF.Teshis.menuAc(e, ev.position, feature ? fid : null, p)) {
      preciseHeight(p);  // the menu's map entry reads the point when chosen
      return;
    }
    if (feature) {
      Z.send('featureRightClicked', { command: 'feature_right_click', id: fid });
      return;
    }
    if (p) preciseHeight(p).then(function (q) {
      Z.send('rightClickReceived', { command: 'right_click', lat: q.lat, lon: q.lon, alt: q.alt });
    });
  }, C.ScreenSpaceEventType.RIGHT_CLICK);

  handler.setInputAction(function (ev) {
    if (!window.ZEF_Draw.isActive()) return;
    var p = groundPoint(ev.endPosition);
    if (p) window.ZEF_Draw.hover(p);
  }, C.ScreenSpaceEventType.MOUSE_MOVE);
})();
