// Mouse gestures on the globe, turned into bridge calls.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';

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

  // The entity a pick stands for: a route's point, one primitive of its
  // route's collection, is given one made for the click.
  function entityOf(picked) {
    var id = picked && picked.id;
    if (id instanceof C.Entity) return id;
    return id && typeof id.zefEntity === 'function' ? id.zefEntity() : null;
  }
  Z.entityOf = entityOf;

  // Drawn shapes, obstacles and places have their own menus in the window.
  function isFeatureId(fid) { return /^(shape_|obstacle_|place_)/.test(fid); }
  Z.isFeatureId = isFeatureId;

  // `again`: the open card drawn anew for a changed record; the selection stays as it is.
  function cardFor(e, again) {
    var r = e.zefRecord || {};
    var rows = [];
    // A value the window gave for a field the record lacks says so.
    var defaulted = Array.isArray(r.varsayilan) ? r.varsayilan : [];
    var shown = ['name', 'callsign', 'lat', 'lon', 'alt', 'alt_m', 'range_km', 'note'];
    shown.concat(defaulted.filter(function (k) { return shown.indexOf(k) < 0; })).forEach(function (k) {
      if (r[k] === undefined || r[k] === null || r[k] === '') return;
      rows.push([k, defaulted.indexOf(k) >= 0 ? Z.text(r[k]) + ' (varsayılan)' : r[k]]);
    });
    // A live vessel whose feed went quiet (feeds.js).
    if (e.zefStale && e.zefKind === 'ais' && Z.ais) rows.push(Z.staleRow(Z.ais.clock.silentSeconds()));
    var actions = [];
    var id = Z.text(e.zefFeatureId || e.id);
    if (isFeatureId(id)) {
      actions.push({ label: 'Düzenle', run: function () { Z.send('onShapeOrObstacleEdit', { id: id }); } });
    }
    if (e.zefKind === 'shape') {
      var ring = r.points || r.ring || [];
      actions.push({ label: '🛰 Create image request', run: function () {
        Z.send('onImageryOrder', { koseler: ring, id: Z.text(r.id), ad: Z.text(r.name) });
      } });
    }
    // By the record's id: a poll may have moved it in the window's list since it was drawn.
    if (e.zefKind === 'radar') actions.push({ label: 'Analizi Sil', run: function () { Z.send('onAnalizSil', { tur: 'radar', idx: e.zefIndex, id: Z.text((r._meta || {}).client_id) }); } });
    if (e.zefKind === 'launcher') actions.push({ label: 'Analizi Sil', run: function () { Z.send('onAnalizSil', { tur: 'launcher', lpIdx: e.zefIndex, lpId: Z.text(r.id) }); } });
    if (e.zefKind === 'route') actions.push({ label: 'Analizi Sil', run: function () { Z.send('onAnalizSil', { tur: 'route', routeId: r.id }); } });
    if (e.zefKind === 'radar' && r.rcs_name) actions.push({ label: 'RCS', run: function () { Z.send('showRCSProfile', { rcs_name: r.rcs_name }); } });
    if (e.zefKind === 'place') {
      (Array.isArray(r.files) ? r.files : []).forEach(function (f) {
        actions.push({ label: '📎 ' + Z.text(f.name), run: function () {
          Z.call('onOpenPinFile', Z.text(f.server_id || f.id), Z.text(f.name), Z.text(f.type));
        } });
      });
    }
    // Actions other scripts add to a card (the zone alert's definition, say).
    (Z.cardActions || []).forEach(function (add) { add(e, r, actions); });
    // A web-feed aircraft has its own card with the live-analysis switch (feeds.js);
    // this one never covers it.
    if (e.zefKind !== 'fr24') {
      Z.showCard(r.name || r.callsign || e.id, rows, e.id, actions);
      // A stale vessel's card counts its silence up while it is open (live.js).
      if (Z.countSilence) Z.countSilence(e.id, function () { return Z.ais ? Z.ais.clock.silentSeconds() : 0; });
    }
    if (!again) select(e);
  }

  // The assistant hears which object the user picked.
  function select(e) {
    var r = e.zefRecord || {};
    var sel = { id: e.id, type: e.zefKind || '', name: Z.text(r.name || r.callsign || ''), lat: r.lat, lon: r.lon, alt_m: r.alt_m !== undefined ? r.alt_m : r.alt };
    Z.send('onAgentSelection', sel);
  }
  Z.select = select;

  Z.cardFor = cardFor;

  // ---- the canvas's one event handler ----
  //
  // Every gesture on the globe goes through one ScreenSpaceEventHandler. A
  // script that wants clicks registers a handler for a gesture with a priority
  // (Z.onGesture); on each event the dispatcher offers one context to the
  // handlers in priority order until one takes it (returns true). The context
  // picks lazily and at most once: the object under the cursor (ctx.picked,
  // ctx.entity), the point on the globe (ctx.point) and on the ellipsoid
  // (ctx.ground), whichever handler asks first.
  //
  // The order: the drawing and measuring tools take every click while they
  // run; then the live tracks' own cards (ASTERIX, web-feed aircraft), the
  // identity menu, places and air-defence sites; last the map's own handlers
  // (cards, routes, empty map, edits, the map menu).
  Z.PRIORITY = { DRAW: 10, MEASURE: 20, TRACK: 30, FLIGHT: 40, IDENTITY: 50, PLACE: 60, DEFENSE: 60, MAP: 90 };

  var GESTURES = {
    click: C.ScreenSpaceEventType.LEFT_CLICK,
    doubleClick: C.ScreenSpaceEventType.LEFT_DOUBLE_CLICK,
    rightClick: C.ScreenSpaceEventType.RIGHT_CLICK,
    move: C.ScreenSpaceEventType.MOUSE_MOVE
  };
  var handlers = {};
  Object.keys(GESTURES).forEach(function (g) { handlers[g] = []; });

  Z.onGesture = function (gesture, name, priority, run) {
    var list = handlers[gesture];
    if (!list) throw new Error('no such gesture: ' + gesture);
    list.push({ name: name, priority: priority, run: run, seq: list.length });
    // Equal priorities keep the order they were registered in.
    list.sort(function (a, b) { return a.priority - b.priority || a.seq - b.seq; });
  };
  Z.gestureHandlers = function (gesture) {
    return (handlers[gesture] || []).map(function (h) { return h.name; });
  };

  function context(position) {
    var memo = {};
    function once(key, f) {
      if (!(key in memo)) memo[key] = f();
      return memo[key];
    }
    var ctx = {
      position: position,
      picked: function () { return once('picked', function () { return pickTop(position); }); },
      entity: function () { return once('entity', function () { return entityOf(ctx.picked()); }); },
      wasPicked: function () { return 'picked' in memo; },
      point: function () { return once('point', function () { return pickPoint(position); }); },
      ground: function () { return once('ground', function () { return groundPoint(position); }); }
    };
    return ctx;
  }

  // The last click's road, for tests: who was offered it and who took it.
  Z.lastGesture = null;
  function dispatch(gesture, position) {
    var ctx = context(position);
    var offered = [];
    var taken = null;
    var list = handlers[gesture].slice();
    for (var i = 0; i < list.length && taken === null; i++) {
      offered.push(list[i].name);
      if (list[i].run(ctx) === true) taken = list[i].name;
    }
    if (gesture === 'click' || gesture === 'doubleClick') viewerFollows(gesture, ctx);
    if (gesture !== 'move') Z.lastGesture = { gesture: gesture, offered: offered, taken: taken };
  }

  // The viewer's own click actions (select an entity; track it on a double
  // click) picked once more on every click: they take the dispatcher's pick
  // instead, and only when the click was picked (a tool's click is not).
  var own = viewer.cesiumWidget.screenSpaceEventHandler;
  own.removeInputAction(C.ScreenSpaceEventType.LEFT_CLICK);
  own.removeInputAction(C.ScreenSpaceEventType.LEFT_DOUBLE_CLICK);
  function viewerFollows(gesture, ctx) {
    if (!ctx.wasPicked()) return;
    var e = ctx.entity() || undefined;
    if (gesture === 'click') {
      viewer.selectedEntity = e;
    } else if (e) {
      // Only an entity with a position now can be tracked.
      if (C.Property.getValueOrUndefined(e.position, viewer.clock.currentTime)) viewer.trackedEntity = e;
      else viewer.zoomTo(e);
    } else if (C.defined(viewer.trackedEntity)) {
      viewer.trackedEntity = undefined;
    }
  }

  var handler = new C.ScreenSpaceEventHandler(viewer.scene.canvas);
  Z.handler = handler;
  handler.setInputAction(function (ev) { dispatch('click', ev.position); }, GESTURES.click);
  handler.setInputAction(function (ev) { dispatch('doubleClick', ev.position); }, GESTURES.doubleClick);
  handler.setInputAction(function (ev) { dispatch('rightClick', ev.position); }, GESTURES.rightClick);
  handler.setInputAction(function (ev) { dispatch('move', ev.endPosition); }, GESTURES.move);

  // ---- the map's own handlers, after every other ----

  Z.onGesture('click', 'map', Z.PRIORITY.MAP, function (ctx) {
    var picked = ctx.picked();
    var e = ctx.entity();
    // Detection points are primitives: a click on one is no click on empty map.
    if (!e && picked && picked.id && picked.id.zefKind === 'detection') return true;
    if (!e) {
      Z.hideCard();
      Z.call('onAgentSelectionCleared');
      // A click on empty map drops the pending drawn shape.
      if (Z.pendingShapeId) Z.call('on_draw_discarded', JSON.stringify({ id: Z.pendingShapeId }));
      return true;
    }
    if (e.zefKind === 'route') Z.send('routeClickedReceived', { route_id: e.zefRecord && e.zefRecord.id });
    cardFor(e);
    return true;
  });

  Z.onGesture('doubleClick', 'edit', Z.PRIORITY.MAP, function (ctx) {
    var e = ctx.entity();
    if (!e) return false;
    var cmd = null;
    if (e.zefKind === 'radar') cmd = { command: 'edit_radar', index: e.zefIndex };
    else if (e.zefKind === 'waypoint') cmd = { command: 'edit_waypoint', index: e.zefIndex, route_index: e.zefRoute };
    else if (e.zefKind === 'route') cmd = { command: 'edit_route', route_id: e.zefRecord && e.zefRecord.id };
    else if (e.zefKind === 'launcher') cmd = { command: 'edit_ballistics', index: e.zefIndex };
    if (!cmd) return false;
    var slot = { edit_radar: 'editRadar', edit_waypoint: 'editWaypoint', edit_route: 'editRoute', edit_ballistics: 'editBallistics' }[cmd.command];
    Z.send(slot, cmd);
    return true;
  });

  // A feature's own window menu, or else the map menu of that point.
  Z.onGesture('rightClick', 'map menu', Z.PRIORITY.MAP, function (ctx) {
    var e = ctx.entity();
    var fid = e ? Z.text(e.zefFeatureId || e.id) : '';
    if (isFeatureId(fid)) {
      Z.send('featureRightClicked', { command: 'feature_right_click', id: fid });
      return true;
    }
    var p = ctx.point();
    if (!p) return false;
    preciseHeight(p).then(function (q) {
      Z.send('rightClickReceived', { command: 'right_click', lat: q.lat, lon: q.lon, alt: q.alt });
    });
    return true;
  });
});
