// The viewer: a 3D globe on the imagery that ships with the page; no ion, no
// network unless the settings name a local map server. Frames are drawn on
// request only: every page function that changes the scene asks for one
// (Z.redraw), so an idle globe costs next to nothing.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  if (!C) {
    console.error('[Scene] Cesium did not load');
    return;
  }
  C.Ion.defaultAccessToken = '';
  Z.api.USE_ION = false;

  var offline = C.ImageryLayer.fromProviderAsync(
    C.TileMapServiceImageryProvider.fromUrl(C.buildModuleUrl('Assets/Textures/NaturalEarthII')));

  var viewer = new C.Viewer('cesiumContainer', {
    baseLayer: offline,
    terrainProvider: new C.EllipsoidTerrainProvider(),
    baseLayerPicker: false,
    geocoder: false,
    homeButton: false,
    sceneModePicker: false,
    navigationHelpButton: false,
    animation: false,
    timeline: false,
    fullscreenButton: false,
    infoBox: false,
    selectionIndicator: false,
    creditContainer: document.createElement('div'),
    contextOptions: { webgl: { preserveDrawingBuffer: true } },
    requestRenderMode: true,
    maximumRenderTimeChange: Infinity
  });
  viewer.scene.globe.depthTestAgainstTerrain = true;
  viewer.scene.globe.enableLighting = false;
  viewer.scene.screenSpaceCameraController.enableCollisionDetection = true;

  // A map tile's picture comes decoded as a bitmap, which the GL copies into the
  // tile's texture. Cesium then lets go of the bitmap without closing it, and
  // its pixels (a quarter of a MB a tile) stay in the renderer until a full
  // collection, which a page that is only panned and zoomed seldom has: each
  // tile the camera brings in left its picture behind. A bitmap is closed once
  // its texture is made or its tile is dropped before that.
  Z.closesTileBitmaps = (function () {
    var layer = C.ImageryLayer && C.ImageryLayer.prototype, tile = C.Imagery && C.Imagery.prototype;
    if (!layer || !tile || typeof window.ImageBitmap !== 'function') return false;
    // A provider of one picture for every tile (a single image) keeps it for
    // the next request: that one stays open.
    function close(layerOf, image) {
      var provider = layerOf && layerOf.imageryProvider;
      if (image instanceof window.ImageBitmap && !(provider && provider._image === image)) image.close();
    }
    var createTexture = layer._createTexture, releaseReference = tile.releaseReference;
    if (typeof createTexture !== 'function' || typeof releaseReference !== 'function') return false;
    layer._createTexture = function (context, imagery) {
      var image = imagery.image;
      createTexture.call(this, context, imagery);
      // A tile sent back to wait (its discard policy not ready) still needs it.
      if (imagery.image !== image) close(this, image);
    };
    tile.releaseReference = function () {
      var image = this.image, layerOf = this.imageryLayer, left = releaseReference.call(this);
      if (left === 0) close(layerOf, image);
      return left;
    };
    return true;
  })();

  Z.viewer = viewer;
  Z.api.viewer = viewer;
  Z.api.appViewer = viewer;

  // Frames drawn so far; tests read it to see that a change was drawn.
  Z.frames = 0;
  viewer.scene.postRender.addEventListener(function () { Z.frames += 1; });

  // Cesium's own loop runs every display frame even when nothing is drawn: each
  // pass steps the data sources, primitives and tile queues, about a third of a
  // core under software GL. This loop makes those passes every frame only while
  // something may still change (a render request, a camera call, input on the
  // globe, a drawn frame, a flight, tiles or data sources still loading), then a
  // few times a second for late results (billboard images, worker geometry), and
  // at last once a second, a safety net for a change that asked for no frame.
  Z.passes = 0;
  var ACTIVE_MS = 1000, WATCH_MS = 10000, WATCH_STEP_MS = 250, REST_STEP_MS = 1000;
  var loop = { timer: null, fast: false, lastActive: 0, drawn: false, sourcesBusy: false, building: false, taskDone: false,
    stopped: false, reported: false };
  viewer.useDefaultRenderLoop = false;
  var display = viewer.dataSourceDisplay;
  var updateSources = display.update;
  display.update = function (time) {
    var done = updateSources.call(display, time);
    loop.sourcesBusy = !done;
    return done;
  };
  // A frame drawn shows what was asked for before it.
  viewer.scene.postRender.addEventListener(function () { loop.drawn = true; hold.asked = false; });
  // Whether the last pass found every data source's drawing built (its
  // geometry batches ready).
  Z.sourcesSettled = function () { return !loop.sourcesBusy; };

  function busy() {
    var scene = viewer.scene;
    return loop.drawn || loop.sourcesBusy || loop.building || !scene.globe.tilesLoaded || scene.tweens.length > 0;
  }

  // Cesium asks for a frame each time one of its workers finishes, for its
  // primitives to take the result in, and each such frame costs the software
  // GL as much as any other (over a core-second on a large project's view): a
  // record drawn alone took four. The data sources' geometry batches take
  // their workers' results in passes that draw nothing; a built primitive's
  // readiness asks for the frame that shows it. Frames the window's drawing
  // asks for (Z.redraw) wait while such a build is under way, at most
  // HOLD_MS, so that a record drawn alone is shown once, whole. A worker of
  // anything else gets its frame as before.
  var HOLD_MS = 1500;
  var BATCH_SETS = ['_groundColorBatches', '_groundMaterialBatches', '_groundBatches', '_colorBatches', '_materialBatches',
    '_outlineBatches', '_closedColorBatches', '_closedMaterialBatches', '_openColorBatches', '_openMaterialBatches'];
  // `spent`: this build's hold is over; the next one begins once nothing builds.
  var hold = { since: 0, asked: false, spent: false };
  function innerBatches(set, out) {
    if (!set) return;
    ['_items', '_batches', '_solidItems', '_translucentItems'].forEach(function (k) {
      if (Array.isArray(set[k])) for (var i = 0; i < set[k].length; i++) out.push(set[k][i]);
    });
    ['_solidBatches', '_translucentBatches'].forEach(function (k) {
      var v = set[k] && set[k].values;
      if (Array.isArray(v)) for (var i = 0; i < v.length; i++) out.push(v[i]);
    });
  }
  // The data sources' batch primitives still being built; `queued` also
  // counts a geometry change not taken into a batch yet.
  function building(queued) {
    var out = [], sources = [display.defaultDataSource];
    for (var i = 0; i < viewer.dataSources.length; i++) sources.push(viewer.dataSources.get(i));
    sources.forEach(function (ds) {
      if (!ds || !ds._visualizers || ds.show === false) return;
      ds._visualizers.forEach(function (v) {
        if (queued && v._addedObjects && v._addedObjects.length + v._changedObjects.length + v._removedObjects.length > 0)
          out.push(null);
        BATCH_SETS.forEach(function (k) {
          var sets = v[k];
          if (!Array.isArray(sets)) return;
          var batches = [];
          sets.forEach(function (set) { innerBatches(set, batches); });
          batches.forEach(function (b) {
            var p = b && b.primitive;
            if (queued && b && (b.createPrimitive || b.invalidated)) out.push(null);
            if (p && !p.ready && !(p.isDestroyed && p.isDestroyed())) out.push(p);
          });
        });
      });
    });
    return out;
  }
  // Other work a frame would do that draws nothing (labels built while far
  // off): each is updated in the next pass that draws nothing, and asks again
  // while it has more to do.
  var framelessBuilds = [];
  Z.buildWithoutFrames = function (p) {
    if (framelessBuilds.indexOf(p) < 0) framelessBuilds.push(p);
    wake();
  };
  // One pass's update of the primitives being built, drawing nothing: the
  // commands they make are dropped, the frame's passes left as they were.
  function buildWithoutFrame() {
    var list = building(false).filter(function (p) { return !!p; }).concat(framelessBuilds);
    framelessBuilds = [];
    loop.building = list.length > 0;
    if (!list.length) return 0;
    var scene = viewer.scene, fs = scene.frameState, passes = fs.passes, saved = {}, n = fs.commandList.length;
    Object.keys(passes).forEach(function (k) { saved[k] = passes[k]; });
    try {
      scene.clearPasses(passes);
      passes.render = true;
      list.forEach(function (p) { p.update(fs); });
    } catch (e) {
      // A frame meets the same fault and is told of it as any other.
      console.error('[Scene] geometry build: ' + (e && e.stack ? e.stack : e));
      scene.requestRender();
    } finally {
      fs.commandList.length = n;
      Object.keys(saved).forEach(function (k) { passes[k] = saved[k]; });
    }
    return list.length;
  }
  function holding() {
    if (!hold.since) return false;
    if (window.performance.now() - hold.since < HOLD_MS && building(true).length) return true;
    hold.since = 0;
    hold.spent = true;
    return false;
  }
  // One pass is pending at a time: a display frame while fast, else a timer.
  function schedule(now) {
    var quiet = now - loop.lastActive;
    loop.fast = quiet < ACTIVE_MS;
    if (loop.fast) window.requestAnimationFrame(step);
    else loop.timer = window.setTimeout(step, quiet < WATCH_MS ? WATCH_STEP_MS : REST_STEP_MS);
  }
  function step() {
    loop.timer = null;
    if (loop.stopped || viewer.isDestroyed()) return;
    Z.passes += 1;
    loop.drawn = false;
    try {
      if (hold.asked) {
        if (!hold.since && !hold.spent && building(true).length) hold.since = window.performance.now();
        if (!holding()) {
          hold.asked = false;
          viewer.scene.requestRender();
        }
      }
      viewer.resize();
      viewer.render();
      if (loop.drawn) {
        loop.taskDone = false;
        loop.building = framelessBuilds.length > 0 || building(false).length > 0;
      } else if (buildWithoutFrame() === 0 || !viewer.scene.globe.tilesLoaded) {
        // A worker's result for something else (a tile's mesh while the globe
        // loads) is taken in by a frame, as Cesium does.
        if (loop.taskDone) viewer.scene.requestRender();
      }
      if (loop.drawn || loop.building) loop.taskDone = false;
      if (hold.asked && !holding()) {
        hold.asked = false;
        viewer.scene.requestRender();
      }
      if (hold.spent && !hold.since && !building(true).length) hold.spent = false;
    } catch (e) {
      renderStopped('render loop stopped', e);
    }
    if (loop.stopped) return;
    var now = window.performance.now();
    if (busy()) loop.lastActive = now;
    schedule(now);
  }
  // Wakes the loop: passes come with every display frame again. A pass already
  // waiting on a timer runs early.
  function wake() {
    loop.lastActive = window.performance.now();
    if (loop.stopped || loop.fast) return;
    if (loop.timer !== null) window.clearTimeout(loop.timer);
    loop.timer = null;
    loop.fast = true;
    window.requestAnimationFrame(step);
  }
  var requestRender = viewer.scene.requestRender;
  viewer.scene.requestRender = function () {
    requestRender.call(viewer.scene);
    wake();
  };
  // A worker's result wakes the passes; the batches take it in without a frame.
  (function () {
    var scene = viewer.scene, tasks = C.TaskProcessor && C.TaskProcessor.taskCompletedEvent;
    if (!tasks || typeof scene._removeTaskProcessorListenerCallback !== 'function') return;
    scene._removeTaskProcessorListenerCallback();
    scene._removeTaskProcessorListenerCallback = tasks.addEventListener(function () {
      loop.taskDone = true;
      wake();
    });
  })();
  ['pointerdown', 'pointerup', 'wheel', 'touchstart', 'touchmove', 'keydown'].forEach(function (name) {
    viewer.canvas.addEventListener(name, wake, { passive: true });
  });
  // Dragging moves the camera; a bare hover needs no frame.
  viewer.canvas.addEventListener('pointermove', function (ev) { if (ev.buttons) wake(); }, { passive: true });
  window.addEventListener('resize', wake);
  // Camera calls move the view without asking for a frame.
  var camera = viewer.camera;
  ['flyTo', 'flyHome', 'flyToBoundingSphere', 'setView', 'lookAt', 'lookAtTransform', 'viewBoundingSphere',
    'zoomIn', 'zoomOut', 'moveForward', 'moveBackward', 'moveLeft', 'moveRight', 'moveUp', 'moveDown',
    'rotate', 'rotateLeft', 'rotateRight', 'rotateUp', 'rotateDown', 'look', 'lookLeft', 'lookRight',
    'lookUp', 'lookDown', 'twistLeft', 'twistRight', 'cancelFlight', 'completeFlight'].forEach(function (name) {
    var f = camera[name];
    if (typeof f !== 'function') return;
    camera[name] = function () {
      var r = f.apply(camera, arguments);
      wake();
      return r;
    };
  });
  // Reading the camera's heading, pitch or roll turns it into its local frame and
  // back, which in many poses (one a followed track leaves behind) moves its up
  // vector by a rounding step. Cesium reads heading and roll on every pass (each
  // data source's clustering listens to camera changes), the scene takes the step
  // for a move and draws, and the drawn frame keeps this loop awake: the page drew
  // every display frame with nothing changing until the camera was moved away.
  // A reading leaves the camera exactly as it was.
  var POSE = ['position', 'direction', 'up', 'right'];
  var pose = POSE.map(function () { return new C.Cartesian3(); });
  ['heading', 'pitch', 'roll'].forEach(function (name) {
    var own = Object.getOwnPropertyDescriptor(C.Camera.prototype, name);
    if (!own || !own.get) return;
    Object.defineProperty(camera, name, {
      configurable: true,
      get: function () {
        POSE.forEach(function (k, i) { C.Cartesian3.clone(camera[k], pose[i]); });
        var v = own.get.call(camera);
        POSE.forEach(function (k, i) { C.Cartesian3.clone(pose[i], camera[k]); });
        return v;
      }
    });
  });
  // What the globe is still drawing is said on it: from a drawing of the
  // window's records until every source's drawing is built and a frame has
  // shown it. A short drawing says nothing.
  var NOTE_AFTER_MS = 400;
  var note = { since: 0, el: null, shown: false };
  function noteText() {
    var left = Z.drawingLeft ? Z.drawingLeft() : 0;
    return 'Harita çiziliyor…' + (left > 0 ? ' (' + left.toLocaleString('tr-TR') + ' kayıt daha)' : '');
  }
  function showNote(on) {
    note.el = note.el || document.getElementById('zefDrawing');
    if (!note.el) return;
    if (on) {
      var t = noteText();
      if (note.el.textContent !== t) note.el.textContent = t;
    }
    if (note.shown !== on) { note.el.hidden = !on; note.shown = on; }
  }
  Z.drawingBegun = function () {
    if (!note.since) note.since = window.performance.now();
    wake();
  };
  Z.drawingNoteShown = function () { return note.shown; };
  viewer.scene.postRender.addEventListener(function () {
    if (!note.since) return;
    var left = Z.drawingLeft ? Z.drawingLeft() : 0;
    if (!loop.sourcesBusy && left <= 0) {
      note.since = 0;
      showNote(false);
      return;
    }
    if (window.performance.now() - note.since >= NOTE_AFTER_MS) showNote(true);
  });

  // Whether passes run every display frame (tests: an idle window rests).
  Z.loopAwake = function () { return loop.fast; };
  wake();

  // A frame asked for here is drawn in the next pass, once the entities'
  // changes of this task are in their visualizers (a drawing holds them back
  // until it ends): then a build they began holds it.
  Z.redraw = function () {
    hold.asked = true;
    wake();
  };
  // As Cesium's own loop does, a failing frame stops the drawing rather than
  // failing every frame; the window hears of it once, says so and can load the
  // page again.
  // A frame that a record stopped goes on without it: the record is left out
  // (and told to the window by name), the rest drawn again at once. Only a
  // stop no record explains, or one that comes back too often, stops the globe.
  var recovered = [];
  function recover(e) {
    if (!Z.drawable || viewer.isDestroyed()) return false;
    var now = window.performance.now();
    recovered = recovered.filter(function (t) { return now - t < 60000; });
    if (recovered.length >= 8) return false;
    var left;
    try { left = Z.drawable.leaveOutFailed(viewer, e); } catch (x) { left = []; }
    if (!left.length) return false;
    recovered.push(now);
    left.forEach(function (r) {
      console.warn('[Scene] left out ' + r.kind + ' ' + JSON.stringify(r.name) + ': ' + r.reason);
      Z.send('onRecordLeftOut', r);
    });
    // The window loads the page again without a record whose position stays
    // in the scene's collections; otherwise the rest is drawn now.
    if (left.some(function (r) { return r.reload; })) return true;
    // Cesium's own notice of a stopped frame would stay over a globe that draws.
    Array.prototype.forEach.call(document.querySelectorAll('.cesium-widget-errorPanel'), function (el) {
      el.parentNode.removeChild(el);
    });
    loop.stopped = false;
    viewer.scene.requestRender();
    return true;
  }
  function renderStopped(what, e) {
    loop.stopped = true;
    console.error('[Scene] ' + what + ': ' + (e && e.stack ? e.stack : e));
    if (recover(e)) return;
    if (loop.reported) return;
    loop.reported = true;
    var why = String(e && e.message ? e.name + ': ' + e.message : e);
    // The record whose geometry no frame can take, when one is on the globe:
    // the window names it, and the one to mend or delete is known.
    var who = null;
    try { who = Z.drawable ? Z.drawable.culprit(viewer) : null; } catch (x) { who = null; }
    if (who) why += ' — while drawing ' + who.kind + ' "' + who.name + '" (' + who.id + '): ' + who.why;
    if (Z.call) Z.call('onRenderStopped', why);
  }
  viewer.scene.renderError.addEventListener(function (scene, e) { renderStopped('render failed', e); });
  Z.api.renderStopped = function () { return loop.stopped; };

  var home = Z.config.HOME_VIEW || {};
  viewer.camera.setView({
    destination: C.Cartesian3.fromDegrees(Z.num(home.lon, 35), Z.num(home.lat, 39), Z.num(home.height, 2500000))
  });

  // Base map of the local map server, when configured, over the offline one.
  Z.tileLayer = null;
  Z.api._tileSunucuYokla = function () {
    var url = Z.config.MAP_TILE_URL;
    if (!url || Z.tileLayer) return false;
    try {
      var p = new C.UrlTemplateImageryProvider({ url: url, maximumLevel: Z.num(Z.config.MAP_TILE_MAX_LEVEL, 18) });
      Z.tileLayer = viewer.imageryLayers.addImageryProvider(p);
      Z.redraw();
      return true;
    } catch (e) {
      console.error('[Scene] tile layer: ' + e);
      return false;
    }
  };

  // Terrain of the map server, when it offers it: heightmap tiles made from the
  // raster the program computes with, so the globe, its clicked heights and its
  // samples agree with the analyses. The ellipsoid until then, or otherwise.
  // Z.terrainUrl: the tile set in use; Z.terrainLoading: a wait under way.
  // A wait ends after TERRAIN_WAIT_MS, but its request goes on: a tile set that
  // answers later, on a busy machine, is still taken. Until one is taken the
  // server is asked again, less and less often, each time with a line in the log.
  Z.terrainUrl = null;
  Z.terrainLoading = null;
  var TERRAIN_RETRY_MS = 5000, TERRAIN_RETRY_MAX_MS = 60000, TERRAIN_WAIT_MS = 15000;
  var terrainTries = 0;
  function takeTerrain(url, tp) {
    // Another try's answer may have come first.
    if (Z.terrainUrl === url) return true;
    viewer.terrainProvider = tp;
    Z.terrainUrl = url;
    Z.redraw();
    return true;
  }
  function askAgain(url) {
    if (Z.terrainUrl === url) return;
    var wait = Math.min(TERRAIN_RETRY_MS * Math.pow(2, Math.max(0, terrainTries - 1)), TERRAIN_RETRY_MAX_MS);
    window.setTimeout(function () {
      if (Z.terrainUrl === url || Z.text(Z.config.TERRAIN_URL) !== url) return;
      console.warn('[Scene] terrain: asking the server again (try ' + (terrainTries + 1) + ')');
      loadTerrain();
    }, wait);
  }
  function loadTerrain() {
    var url = Z.text(Z.config.TERRAIN_URL);
    if (!url) return Promise.resolve(false);
    if (Z.terrainUrl === url) return Promise.resolve(true);
    if (Z.terrainLoading) return Z.terrainLoading;
    terrainTries += 1;
    var asked = C.CesiumTerrainProvider.fromUrl(url).then(function (tp) { return takeTerrain(url, tp); });
    var late = new Promise(function (resolve) {
      window.setTimeout(function () { resolve(false); }, TERRAIN_WAIT_MS);
    });
    Z.terrainLoading = Promise.race([asked, late]).then(function (ok) {
      if (!ok) {
        console.error('[Scene] terrain: no tile set within ' + TERRAIN_WAIT_MS + ' ms; its answer is still taken when it comes');
        askAgain(url);
      }
      return ok;
    }, function (e) {
      console.error('[Scene] terrain: ' + e);
      askAgain(url);
      return false;
    }).then(function (ok) {
      Z.terrainLoading = null;
      return ok;
    });
    return Z.terrainLoading;
  }
  Z.loadTerrain = loadTerrain;
  // The window asks again once the data server is known to be there.
  Z.api._retryTerrainWithVOV = loadTerrain;
  loadTerrain();

  Z.api.forceRender = function (full) {
    viewer.scene.requestRender();
    if (full) viewer.resize();
    return true;
  };

  Z.api.addWeatherLayers = function () {
    // Weather overlays come from the weather service when it is configured.
    Z.weatherLayers = Z.weatherLayers || [];
    return Z.weatherLayers.length;
  };
  Z.api.initSatelliteLayers = function () {
    if (!Z.satellites) Z.satellites = viewer.entities.add(new C.Entity({ id: 'sat_root', show: true }));
    Z.redraw();
    return true;
  };
  Z.api.onUplinkMonitorChanged = function (connected) {
    Z.setGlobal('VOV_SERVER_CONNECTED', !!connected);
    Z.toast(connected ? 'Sunucu bağlantısı var' : 'Sunucu bağlantısı yok', 2500);
  };

  // The scene counts as ready once the globe has drawn its first tiles.
  Z.sceneUp = false;
  var onTiles = function (remaining) {
    if (remaining === 0 && !Z.sceneUp) {
      Z.sceneUp = true;
      viewer.scene.globe.tileLoadProgressEvent.removeEventListener(onTiles);
      if (Z.onSceneUp) Z.onSceneUp();
    }
  };
  viewer.scene.globe.tileLoadProgressEvent.addEventListener(onTiles);
})();
