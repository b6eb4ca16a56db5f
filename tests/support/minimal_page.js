// The records of a project document drawn as plain Cesium entities, with the
// program's viewer settings and Cesium's own batching: the page the program's
// globe is measured beside. No render loop of its own: the measuring side
// draws each frame (M.step), so the page costs nothing between readings.
(function () {
  'use strict';
  var C = window.Cesium;
  var M = window.M = { error: null };
  if (!C) { M.error = 'Cesium did not load'; return; }
  C.Ion.defaultAccessToken = '';

  var viewer;
  try {
    viewer = new C.Viewer('cesiumContainer', {
      baseLayer: C.ImageryLayer.fromProviderAsync(
        C.TileMapServiceImageryProvider.fromUrl(C.buildModuleUrl('Assets/Textures/NaturalEarthII'))),
      terrainProvider: new C.EllipsoidTerrainProvider(),
      baseLayerPicker: false, geocoder: false, homeButton: false, sceneModePicker: false,
      navigationHelpButton: false, animation: false, timeline: false, fullscreenButton: false,
      infoBox: false, selectionIndicator: false,
      creditContainer: document.createElement('div'),
      contextOptions: { webgl: { preserveDrawingBuffer: true } },
      requestRenderMode: true,
      maximumRenderTimeChange: Infinity,
      useDefaultRenderLoop: false
    });
  } catch (e) {
    M.error = String(e && e.stack ? e.stack : e);
    return;
  }
  viewer.scene.globe.depthTestAgainstTerrain = true;
  viewer.scene.globe.enableLighting = false;
  viewer.scene.screenSpaceCameraController.enableCollisionDetection = true;
  M.viewer = viewer;
  // Frames drawn so far, as the program's page counts them (Z.frames).
  M.frames = 0;
  viewer.scene.postRender.addEventListener(function () { M.frames += 1; });

  // One source per kind, as the program keeps them.
  var sources = {};
  ['scene', 'shapes', 'places'].forEach(function (name) {
    sources[name] = new C.CustomDataSource(name);
    viewer.dataSources.add(sources[name]);
  });
  M.source = function (name) { return sources[name]; };

  var EARTH_RADIUS_M = 6371000.0;
  // The range ring's points: 96 steps of bearing and the first again.
  function ring(lat, lon, rangeM) {
    var d = rangeM / EARTH_RADIUS_M, la = C.Math.toRadians(lat), lo = C.Math.toRadians(lon), out = [];
    for (var i = 0; i <= 96; i++) {
      var b = (i % 96) * (2 * Math.PI / 96);
      var la2 = Math.asin(Math.sin(la) * Math.cos(d) + Math.cos(la) * Math.sin(d) * Math.cos(b));
      var lo2 = lo + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(la), Math.cos(d) - Math.sin(la) * Math.sin(la2));
      out.push(C.Cartesian3.fromRadians(lo2, la2, 0));
    }
    return out;
  }
  function label(text, color) {
    return { text: String(text), font: '13px sans-serif', fillColor: color || C.Color.WHITE,
      outlineColor: C.Color.BLACK, outlineWidth: 2, style: C.LabelStyle.FILL_AND_OUTLINE,
      pixelOffset: new C.Cartesian2(0, -18), distanceDisplayCondition: new C.DistanceDisplayCondition(0, 400000) };
  }
  function colour(css, fallback) {
    try { return C.Color.fromCssColorString(String(css)) || fallback; } catch (e) { return fallback; }
  }
  function rangeText(km) { return Number(km).toFixed(1) + ' km'; }

  function radarParts(i, r) {
    var rangeM = Number(r.range) * 1000, pts = ring(r.lat, r.lon, rangeM);
    return {
      marker: { position: C.Cartesian3.fromDegrees(r.lon, r.lat, Number(r.alt) || 0), label: label(r.name) },
      ring: pts,
      ringLabel: { position: pts[0], label: label(r.name + ' · ' + rangeText(r.range), C.Color.LIGHTSKYBLUE) }
    };
  }
  function drawRadar(ds, i, r, images) {
    var p = radarParts(i, r);
    var marker = { id: 'radar_' + i, position: p.marker.position, label: p.marker.label };
    if (images) {
      marker.billboard = { image: images.radar, verticalOrigin: C.VerticalOrigin.CENTER };
      marker.label.pixelOffset = new C.Cartesian2(0, -28);
    } else {
      marker.point = { pixelSize: 10, color: C.Color.WHITE, outlineColor: C.Color.WHITE, outlineWidth: 2 };
    }
    ds.entities.add(marker);
    ds.entities.add({ id: 'radar_' + i + '_range', polyline: { positions: p.ring, width: 1.5, clampToGround: true,
      material: C.Color.DODGERBLUE.withAlpha(0.8) } });
    ds.entities.add({ id: 'radar_' + i + '_range_label', position: p.ringLabel.position, label: p.ringLabel.label });
  }
  function drawShape(ds, s) {
    var ringIn = (s.geometry && s.geometry.coordinates && s.geometry.coordinates[0]) || [];
    var p = s.properties || {}, color = colour(p.color, C.Color.RED);
    var flat = ringIn.map(function (v) { return C.Cartesian3.fromDegrees(v.lon, v.lat, 0); });
    if (flat.length < 3) return;
    var id = 'shape_' + s.id;
    ds.entities.add({ id: id, polygon: { hierarchy: flat, material: color.withAlpha(0.4) } });
    ds.entities.add({ id: id + '_edge', polyline: { positions: flat.concat([flat[0]]), width: 2, clampToGround: true,
      material: color } });
    var c = ringIn.reduce(function (a, v) { return [a[0] + v.lon / ringIn.length, a[1] + v.lat / ringIn.length]; }, [0, 0]);
    ds.entities.add({ id: id + '_label', position: C.Cartesian3.fromDegrees(c[0], c[1], 0), label: label(p.name, color) });
  }
  function drawPlace(ds, pl, images) {
    var image = images && images.place;
    var e = { id: 'place_' + pl.id, position: C.Cartesian3.fromDegrees(pl.lon, pl.lat, Number(pl.alt) || 0) };
    if (image) {
      e.billboard = { image: image, verticalOrigin: C.VerticalOrigin.CENTER };
      e.label = label(pl.name);
      e.label.pixelOffset = new C.Cartesian2(0, -22);
    } else {
      e.point = { pixelSize: 6, color: C.Color.GOLD, outlineColor: C.Color.BLACK, outlineWidth: 1 };
      e.label = label('📍 ' + pl.name);
      e.label.pixelOffset = new C.Cartesian2(0, 0);
    }
    ds.entities.add(e);
  }
  function drawRoute(ds, i, rt, images) {
    var pts = (rt.points || []).map(function (p) { return C.Cartesian3.fromDegrees(p.lon, p.lat, Number(p.alt) || 0); });
    if (!pts.length) return;
    var color = C.Color.ORANGERED;
    if (pts.length >= 2) ds.entities.add({ id: 'route_' + rt.id, polyline: { positions: pts, width: 3, material: color } });
    ds.entities.add({ position: pts[0], label: label(rt.name, color) });
    pts.forEach(function (at) {
      ds.entities.add(images ? { position: at, billboard: { image: images.waypoint, scale: 0.8, verticalOrigin: C.VerticalOrigin.CENTER } }
        : { position: at, point: { pixelSize: 6, color: color } });
    });
  }

  // Symbols near the program's own sizes, for its APP-6 mode: a framed place, a
  // radar's disc and a waypoint's cross.
  function canvas(w, h, paint) {
    var c = document.createElement('canvas');
    c.width = w; c.height = h;
    var g = c.getContext('2d');
    g.strokeStyle = '#000'; g.lineWidth = 2;
    paint(g);
    return c;
  }
  function symbolImages() {
    return {
      place: canvas(20, 12, function (g) { g.fillStyle = '#80e0ff'; g.fillRect(1, 1, 18, 10); g.strokeRect(1, 1, 18, 10); }),
      radar: canvas(26, 26, function (g) {
        g.fillStyle = '#80e0ff'; g.beginPath(); g.arc(13, 13, 11, 0, 2 * Math.PI); g.fill(); g.stroke();
      }),
      waypoint: canvas(12, 12, function (g) { g.beginPath(); g.moveTo(1, 1); g.lineTo(11, 11); g.moveTo(11, 1); g.lineTo(1, 11); g.stroke(); })
    };
  }

  // Every record of the document, the earlier ones gone; the entities by source.
  M.draw = function (doc, symbols) {
    var images = symbols ? symbolImages() : null;
    Object.keys(sources).forEach(function (k) {
      var ds = sources[k];
      ds.entities.suspendEvents();
      ds.entities.removeAll();
    });
    try {
      (doc.radars || []).forEach(function (r, i) { drawRadar(sources.scene, i, r, images); });
      (doc.flight_routes || []).forEach(function (rt, i) { drawRoute(sources.scene, i, rt, images); });
      (doc.custom_shapes || []).forEach(function (s) { drawShape(sources.shapes, s); });
      (doc.places || []).forEach(function (p) { drawPlace(sources.places, p, images); });
    } finally {
      Object.keys(sources).forEach(function (k) { sources[k].entities.resumeEvents(); });
    }
    viewer.scene.requestRender();
    var n = {};
    Object.keys(sources).forEach(function (k) { n[k] = sources[k].entities.values.length; });
    return n;
  };

  // A colleague's change of radar `i`: its marker, label, ring and ring label moved and renamed.
  M.moveRadar = function (i, r) {
    var ds = sources.scene, p = radarParts(i, r);
    var marker = ds.entities.getById('radar_' + i), rg = ds.entities.getById('radar_' + i + '_range'),
      rl = ds.entities.getById('radar_' + i + '_range_label');
    if (!marker || !rg || !rl) return false;
    marker.position = p.marker.position;
    marker.label.text = p.marker.label.text;
    rg.polyline.positions = p.ring;
    rl.position = p.ringLabel.position;
    rl.label.text = p.ringLabel.label.text;
    viewer.scene.requestRender();
    return true;
  };

  // Whether every source's drawing is built and shown as the entities hold it:
  // no change waits in a visualizer, no batch builds or keeps its old primitive.
  M.drawn = function () {
    var all = true;
    [sources.scene, sources.shapes, sources.places].forEach(function (ds) {
      (ds._visualizers || []).forEach(function (v) {
        if (v._addedObjects && v._addedObjects.length + v._changedObjects.length + v._removedObjects.length > 0) all = false;
        [v._groundColorBatches, v._groundMaterialBatches, v._groundBatches, v._solidBatches, v._outlineBatches,
          v._closedColorBatches, v._closedMaterialBatches, v._openColorBatches, v._openMaterialBatches].forEach(function (list) {
          (list || []).forEach(function (set) {
            if (!set) return;
            (set._items || set._batches || []).forEach(function (b) {
              if (b.createPrimitive || b.invalidated || b.oldPrimitive || (b.primitive && !b.primitive.ready)) all = false;
            });
          });
        });
      });
    });
    return all && viewer.scene.globe.tilesLoaded;
  };
  // Cesium's own render loop: a pass every display frame, a frame drawn only
  // when Cesium asks for one (requestRenderMode), as a plain page runs.
  M.loop = function (on) { viewer.useDefaultRenderLoop = !!on; return true; };
  // Whether a frame is asked for and not drawn yet.
  M.asked = function () { return !!viewer.scene._renderRequested; };

  // One frame; whether the records' primitives and the globe's tiles are all in.
  M.step = function () {
    viewer.scene.requestRender();
    viewer.render();
    return viewer.dataSourceDisplay.ready && viewer.scene.globe.tilesLoaded;
  };
})();
